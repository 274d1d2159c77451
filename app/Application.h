// The application-wide set-up the bench and its window tests share.
#pragma once

// Call once the QApplication exists, before the window is made.
void setUpApplication();
