#include "core/NetCamera.h"
#include "core/IniFile.h"

#include <gtest/gtest.h>

using namespace norvale;

TEST(NetCamera, AddressesGiveSchemeIdentityAndCredentials) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* identity;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"rtsp://192.0.2.10:554/stream1", "rtsp", "rtsp://192.0.2.10:554/stream1", "", ""},
        {"RTSP://Admin:p%40ss@Cam.LAN/Live?ch=1", "rtsp", "rtsp://cam.lan/Live?ch=1", "Admin",
         "p@ss"},
        {"http://user@host:8801/camera/2", "http", "http://host:8801/camera/2", "user", ""},
        {"https://a:b:c@h/x", "https", "https://h/x", "a", "b:c"},
        {"ftp://host/x", "", "ftp://host/x", "", ""},
        {"host/x", "", "host/x", "", ""},
        {"rtsp://", "", "rtsp://", "", ""},
        {"rtsp://user:pw@/x", "", "rtsp:///x", "user", "pw"},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_EQ(netCameraScheme(c.url, &reason), c.scheme) << c.url;
        EXPECT_EQ(reason.empty(), *c.scheme != 0) << c.url;
        EXPECT_EQ(netCameraIdentity(c.url), c.identity) << c.url;
        const auto cred = credentialsInUrl(c.url);
        EXPECT_EQ(cred.user, c.user) << c.url;
        EXPECT_EQ(cred.password, c.password) << c.url;
    }
}

TEST(NetCamera, PasswordsAreScrubbedFromAnyText) {
    struct Case {
        const char* text;
        std::vector<std::string> secrets;
        const char* expected;
    };
    const Case cases[] = {
        {"Could not open rtsp://admin:hunter2@10.1.1.1/s: Unauthorized",
         {},
         "Could not open rtsp://admin:***@10.1.1.1/s: Unauthorized"},
        {"two: http://a:x@h1/ and 'rtsp://b:y@h2'",
         {},
         "two: http://a:***@h1/ and 'rtsp://b:***@h2'"},
        {"no password: rtsp://admin@h/ rtsp://h/", {}, "no password: rtsp://admin@h/ rtsp://h/"},
        {"user-pw=hunter2 (hunter2hunter2)", {"hunter2"}, "user-pw=*** (******)"},
        {"empty secrets change nothing", {""}, "empty secrets change nothing"},
        {"rtsp://a:b@", {}, "rtsp://a:***@"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scrubCredentials(c.text, c.secrets), c.expected) << c.text;
}

TEST(NetCamera, SectionsReadUntilTheFirstGapAndRemovedOnesStayRemoved) {
    auto ini = IniDocument::parse("[NetCam1]\nName=Door\nUrl=rtsp://h/1\nUser=u\nPassword=p\n"
                                  "[NetCam2]\nUrl=http://h2/mjpg\n"
                                  "[NetCam4]\nName=Unreachable by numbering\nUrl=rtsp://h/4\n");
    auto cams = readNetCameras(ini);
    ASSERT_EQ(cams.size(), 2u);
    EXPECT_EQ(cams[0], (NetCameraConfig{"Door", "rtsp://h/1", "u", "p"}));
    EXPECT_EQ(cams[1].name, "http://h2/mjpg"); // no name: its address
    cams.erase(cams.begin());
    writeNetCameras(ini, cams, 2);
    const auto again = readNetCameras(ini);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].url, "http://h2/mjpg");
    EXPECT_EQ(ini.value("NetCam2", "Password"), "");
}
