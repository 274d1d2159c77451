// The poller's one platform-specific step: it runs one step below normal
// priority, so that polling never competes with the window.
#pragma once

// Lowers the calling thread's priority one step below normal and reads it
// back from the system: true when the step took.
bool lowerOwnPriority();
