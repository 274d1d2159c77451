// A Windows host of Zentu.h, as the bench is one: each of the seventeen
// functions is called through the DLL's import library.
#include "Zentu.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string text(const char *buffer)
{
    return buffer;
}

TEST(WindowsHost, CallsEveryFunctionThroughTheDll)
{
    char buffer[ZENTU_TEXT_SIZE] = {};
    char event[ZENTU_EVENT_SIZE] = {};

    EXPECT_GT(openSetupDialog(buffer), 0);
    EXPECT_EQ(text(buffer), "COM3");
    EXPECT_GT(openCom(buffer, "COM9"), 0);
    EXPECT_EQ(text(buffer), "Ausente");
    EXPECT_EQ(openCom(buffer, "COM3"), 0);
    EXPECT_TRUE(isConnected());
    EXPECT_TRUE(checkConnectionStatus());
    EXPECT_GT(getVersionInfo(buffer), 0);
    EXPECT_EQ(text(buffer), "STUB-1");
    EXPECT_TRUE(getOnHook());
    EXPECT_GT(getRXLevel(buffer), 0);
    EXPECT_TRUE(setRXLevel(8));
    EXPECT_FALSE(setRXLevel(9));
    EXPECT_GT(getRXMode(buffer), 0);
    EXPECT_TRUE(setRXMode(1));
    EXPECT_NE(getId(buffer), 0);
    EXPECT_TRUE(setId("123"));
    EXPECT_TRUE(dialNumber("12P3"));
    EXPECT_NE(testCom(buffer, "AT\r\n"), 0);
    EXPECT_EQ(text(buffer), "OK");
    EXPECT_EQ(getEvent(event, 100), 0);
    EXPECT_TRUE(closeCom());
    EXPECT_FALSE(isConnected());
    finalize();
}

} // namespace
