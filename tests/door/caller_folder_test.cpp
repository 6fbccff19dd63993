#include "door/caller_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "door/drop_file.h"
#include "door/startup.h"
#include "support/door_state.h"
#include "support/temp_folder.h"

namespace {

std::string escaped(const std::string& name, size_t n = 220) {
    char out[300];
    return safe_file_name(name.c_str(), out, n);
}

}  // namespace

TEST(SafeFileName, EscapesWhatAFileNameCannotHold) {
    struct Case {
        std::string name;
        std::string expected;
    } cases[] = {
        {"John Smith", "John Smith"},
        {"Smith.", "Smith%2E"},
        {".hidden", "%2Ehidden"},
        {"a.b", "a.b"},
        {"trail ", "trail%20"},
        {" lead", " lead"},
        {"A/B:C", "A%2FB%3AC"},
        {"100%", "100%25"},
        {"\\*?\"<>|", "%5C%2A%3F%22%3C%3E%7C"},
        {"\x82", "%82"},
        {"tab\there", "tab%09here"},
        {"\x7f", "%7F"},
        {"", "%00"},
        {"CON", "%43ON"},
        {"con.txt", "%63on.txt"},
        {"Nul", "%4Eul"},
        {"COM1", "%43OM1"},
        {"lpt9.log", "%6Cpt9.log"},
        {"PRN x", "%50RN x"},
        {"AUX", "%41UX"},
        {"CONSOLE", "CONSOLE"},
        {"COM10", "COM10"},
        {"COM", "%43OM"},
        {"..", "%2E%2E"},
        {"../../etc", "%2E.%2F..%2Fetc"},
    };
    for (const Case& c : cases) EXPECT_EQ(escaped(c.name), c.expected) << c.name;
}

TEST(SafeFileName, StopsBeforeTheBufferOverflows) {
    // n = 10: bytes after the first stop once 6 or more characters are out.
    EXPECT_EQ(escaped("abcdefghij", 10), "abcdef");
    EXPECT_EQ(escaped("//////", 10), "%2F%2F");
    std::string result = escaped(std::string(300, '/'), 140);
    EXPECT_LE(result.size(), 139u);
}

TEST(SafeFileName, NeverGivesAPathOutsideItsFolder) {
    // Every single byte and many awkward pairs: no "/" anywhere, no leading dot.
    for (int a = 0; a < 256; ++a) {
        for (int b : {0, int('.'), int('/'), int(' '), int('x'), 0xff}) {
            std::string name(1, static_cast<char>(a));
            if (b != 0) name += static_cast<char>(b);
            if (a == 0) name = std::string();
            std::string out = escaped(name);
            EXPECT_EQ(out.find('/'), std::string::npos) << a << " " << b;
            EXPECT_NE(out[0], '.') << a << " " << b;
            EXPECT_NE(out, "..");
        }
    }
}

TEST(PrepareCallerFolder, MakesTheSavesFolderAndTheCallersFolder) {
    TempFolder folder;
    reset_door_state();
    startup_set_exe_folder((folder.path() + "/").c_str());
    DropFile values{5, "", 0, 1};
    strcpy(values.caller_alias, "../Evil/..");
    drop_file_set(values);
    prepare_caller_folder();
    EXPECT_EQ(std::string(caller_folder()), folder.path() + "/saves/%2E.%2FEvil%2F.%2E");
    struct stat info {};
    EXPECT_EQ(stat(caller_folder(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));

    char settings[900];
    settings_file_path(settings, sizeof settings);
    EXPECT_EQ(std::string(settings), std::string(caller_folder()) + "/settings.ini");
    reset_door_state();
}
