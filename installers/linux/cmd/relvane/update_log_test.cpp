/*
 * Checks the log's exact text, file modes and paths by writing through the real functions and
 * reading the files back under the test's home directory. Times vary, so entries are matched by
 * regular expressions over the whole file, which also proves that nothing else was written.
 */
#include "comum/durable_write.h"
#include "testing/screen_test_support.h"
#include "update_log.h"

#include <regex>
#include <sys/stat.h>

using screen_test::readText;

class LogTest : public screen_test::ScreenTest {};

TEST_F(LogTest, UpdateLogLinesAreDatedTaggedAndAppended) {
    logUpdate("decisão do usuário — atualizar: %s, snooze: %s", boolText(true), boolText(false));
    // A line feed inside a message is written as it is, so this one entry covers two lines of the
    // file.
    logUpdate("linha com\nquebra");
    std::string text = readText(home + "/.kovant/update.log");
    std::regex line(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[relvane\] decisão do usuário — atualizar: true, snooze: false\n)"
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[relvane\] linha com\nquebra\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    struct stat st {};
    ASSERT_EQ(::stat((home + "/.kovant/update.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat((home + "/.kovant").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(updateLogPath(), home + "/.kovant/update.log");
    EXPECT_EQ(installLogPath(), home + "/.kovant/install.log");
}

TEST_F(LogTest, AppendToLogWritesDatedBlocksAndSkipsBlankText) {
    std::string path = home + "/sub/install.log";
    appendToLog(path, "  \n\t\n");
    // Blank text must not even create the file.
    EXPECT_FALSE(pathExists(path));
    // The three trailing line feeds must shrink to the single one that ends the block.
    appendToLog(path, "saída do instalador\n\n\n");
    appendToLog(path, "segunda");
    std::regex blocks(R"(\n===== \d{4}-\d\d-\d\d \d\d:\d\d:\d\d =====\nsaída do instalador\n)"
                      R"(\n===== \d{4}-\d\d-\d\d \d\d:\d\d:\d\d =====\nsegunda\n)");
    std::string text = readText(path);
    EXPECT_TRUE(std::regex_match(text, blocks)) << text;
}

TEST_F(LogTest, UnwritableLogIsSilent) {
    // A regular file where the log directory should be makes each append below it fail; the calls
    // must return normally and leave this file's content alone.
    EXPECT_FALSE(writeFile(home + "/.kovant", "um arquivo no lugar do diretório", 0644));
    logUpdate("nada acontece");
    appendToLog(home + "/.kovant/install.log", "nada");
    EXPECT_EQ(readText(home + "/.kovant"), "um arquivo no lugar do diretório");
}
