// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The sample application as the README shows it: started by the built
// launcher from the build directory, and refusing to start without it.
#include <libgen.h>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// dirname() may cut its argument in place and return a pointer into it, so it works on a local
// copy; the returned std::string is made before that copy goes. "/x/launcher" gives "/x".
std::string build_dir() {
  std::string path = LAUNCHER_PATH;
  return dirname(path.data());
}

TEST(Sample, ShowsTheVectorItReceivedFromTheLauncher) {
  // The last literal is split because a hex escape takes every hex digit after it: "\x9b1m" would
  // read 9b1 as one value.
  const harness::Result run =
      harness::launch(LAUNCHER_PATH, {"launcher", "hello", "two words", "", "tab\there", "say \"hi\"\\",
                                      "caf\xc3\xa9", "\xff",
                                      "\xc2\x9b"
                                      "1m"});
  EXPECT_TRUE(run.exited_with(0)) << run.err;
  EXPECT_EQ(run.err, "");
  // The launcher's own argv[0] is replaced by the target's path and two switches go in after it,
  // so "hello" moves from index 1 to 3. Valid UTF-8 text prints as it is, while a stray byte or an
  // encoded control character prints as \x escapes.
  EXPECT_EQ(run.out, "argv[0] = \"" + build_dir() +
                         "/.quorvane\"\n"
                         "argv[1] = \"--no-sandbox\"\n"
                         "argv[2] = \"--class=quorvane\"\n"
                         "argv[3] = \"hello\"\n"
                         "argv[4] = \"two words\"\n"
                         "argv[5] = \"\"\n"
                         "argv[6] = \"tab\\x09here\"\n"
                         "argv[7] = \"say \\\"hi\\\"\\\\\"\n"
                         "argv[8] = \"caf\xc3\xa9\"\n"
                         "argv[9] = \"\\xff\"\n"
                         "argv[10] = \"\\xc2\\x9b1m\"\n");
}

TEST(Sample, RefusesToStartWithoutTheSwitches) {
  const std::string complaint =
      "quorvane: expected --no-sandbox --class=quorvane first; start me through the launcher\n";
  // In turn: no switches, other words in their place, the right switches swapped, and the second
  // one empty. Position counts as well as presence.
  const harness::Strings without[] = {{"quorvane"},
                                      {"quorvane", "a", "b"},
                                      {"quorvane", "--class=quorvane", "--no-sandbox"},
                                      {"quorvane", "--no-sandbox", ""}};
  for (const harness::Strings& argv : without) {
    const harness::Result run = harness::launch(SAMPLE_APP_PATH, argv);
    EXPECT_TRUE(run.exited_with(2));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, complaint);
  }
}

}  // namespace
