// The check of program code, run as the build runs it, over probe sources in a native/ folder of
// their own and compiled by the build's compiler.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Limit handed to runToEnd for each probe compile.
constexpr double kCompileLimit = 120;
// Advice texts the tests look for in the check's output; the simulation one must appear only when
// the simulation is reached.
constexpr const char* kAdvice = "Program code includes only its own folder's headers";
constexpr const char* kSimulationAdvice = "What it needs from the simulation belongs in the face";

class ProgramDepsCheck : public ::testing::Test {
protected:
  void SetUp() override {
    // Each header says what it is: GCC takes two "#pragma once" files of the same text and time
    // for one.
    for (const char* header :
         {"native/platform/face/CoreGraphics/display_services.h", "native/platform/simulation/world.h",
          "native/desktop/reply_writer.h", "native/screen/options.h", "native/testing/poll_until.h"})
      put(header, std::string("#pragma once\n// ") + header + "\n");
    // The build directory is where each compile runs and writes probe.o and its dependency list.
    fs::create_directories(build_);
  }

  // Writes text to a file under root_, creating its folders and replacing any earlier content.
  void put(const std::string& name, const std::string& text) {
    fs::create_directories(fs::path(root_ + "/" + name).parent_path());
    std::ofstream(root_ + "/" + name) << text;
  }

  // The compile's exit status, its standard error, and whether probe.o exists afterwards.
  struct Compile {
    int status;
    std::string err;
    bool objectLeft;
  };

  // Compiles source (under root_) in build_, the compile's directory, as CMake's Ninja generator
  // does: with the check in front and the dependency list asked for, unless withDepfile is false.
  Compile compile(const std::string& source, const std::vector<std::string>& flags = {}, bool withDepfile = true) {
    // The program folder is the path segment after native/: both native/desktop/serve.cpp and
    // ../native/desktop/serve.cpp give root_/native/desktop.
    const size_t folder = source.find("native/") + 7;
    const std::string program = root_ + "/native/" + source.substr(folder, source.find('/', folder) - folder);
    // The shell changes to build_ ($1), drops it and execs the rest, so relative paths resolve
    // against the build directory.
    std::vector<std::string> args = {"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", build_};
    // The check takes the program folder and the native root, then the whole compiler command it
    // wraps.
    args.insert(args.end(), {PROGRAM_DEPS_CHECK, program, root_ + "/native"});
    args.insert(args.end(), {PROBE_COMPILER, "-std=c++20", "-I" + root_ + "/native/platform/face", "-I" + program});
    args.insert(args.end(), flags.begin(), flags.end());
    // -MD asks for the dependency list probe.o.d; without it the check fails the compile.
    if (withDepfile) args.insert(args.end(), {"-MD", "-MT", "probe.o", "-MF", "probe.o.d"});
    // Sources given as ../ stay relative, to be read from build_; others become absolute under
    // root_.
    args.insert(args.end(), {"-o", "probe.o", "-c", source.starts_with("../") ? source : root_ + "/" + source});
    // Removing any earlier object makes objectLeft speak only of this compile.
    fs::remove(build_ + "/probe.o");
    ChildProcess child(args);
    const ChildProcess::Outcome outcome = child.runToEnd("", kCompileLimit);
    return {outcome.status, outcome.err, fs::exists(build_ + "/probe.o")};
  }

  TempDir temp_;
  // A space and a "$": the dependency list escapes both.
  const std::string root_ = temp_.path() + "/a $tree";
  const std::string build_ = root_ + "/build";
};

TEST_F(ProgramDepsCheck, PassesProgramCodeThatKeepsToItsFolderAndTheFace) {
  // Headers reached through the face's search path and through the program's own folder, even by a
  // ../ path that comes back into it, all pass.
  put("native/desktop/serve.cpp",
      "#include <vector>\n"
      "#include \"CoreGraphics/display_services.h\"\n"
      "#include \"reply_writer.h\"\n"
      "#include \"../desktop/reply_writer.h\"\n"
      "int serve() { return 0; }\n");
  const Compile c = compile("native/desktop/serve.cpp");
  // Passing code compiles with nothing on standard error and leaves its object.
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.err, "");
  EXPECT_TRUE(c.objectLeft);
}

// Every way in reaches the same file, and the compile fails naming the source and that file.
TEST_F(ProgramDepsCheck, RefusesProgramCodeThatReachesTheSimulationWhateverBroughtItIn) {
  // One way of bringing world.h into a program source: the file, extra setup, extra flags, and the
  // program file that did the including.
  struct Plant {
    std::string what, source, text;
    std::function<void()> beside = {};  // more files the plant needs
    std::vector<std::string> flags = {};
    std::string through = "";  // the program's own file that brought it in, if not the source
  };
  // Relative to the source's folder this path leaves native/desktop and lands on the simulation
  // header.
  const std::string world = "#include \"../platform/simulation/world.h\"\n";
  const std::vector<Plant> plants = {
      {.what = "a program file named like a test", .source = "native/desktop/window_hit_test.cpp", .text = world},
      {.what = "an include from a .inc file",
       .source = "native/screen/options.cpp",
       .text = "#include \"probe.inc\"\n",
       .beside = [&] { put("native/screen/probe.inc", world); },
       .through = "native/screen/probe.inc"},
      {.what = "a macro include",
       .source = "native/desktop/serve.cpp",
       .text = "#define P \"../platform/simulation/world.h\"\n#include P\n"},
      {.what = "a digraph", .source = "native/desktop/serve.cpp", .text = "%:" + world.substr(1)},
      {.what = "a comment inside the directive",
       .source = "native/desktop/serve.cpp",
       .text = "# /* here */ " + world.substr(1)},
      {.what = "a line splice in the path",
       .source = "native/desktop/serve.cpp",
       .text = "#include \"../platform/simu\\\nlation/world.h\"\n"},
      {.what = "#import", .source = "native/desktop/serve.cpp", .text = "#import \"../platform/simulation/world.h\"\n"},
      {.what = "a search path",
       .source = "native/desktop/serve.cpp",
       .text = "#include \"simulation/world.h\"\n",
       .flags = {"-I../native/platform"}},
      {.what = "a symbolic link in the program's folder",
       .source = "native/desktop/serve.cpp",
       .text = "#include \"world_link.h\"\n",
       .beside = [&] { fs::create_symlink("../platform/simulation/world.h", root_ + "/native/desktop/world_link.h"); }},
  };
  // Each plant must fail with status 1 and an error naming its source and the header by its path
  // under the tree root, whatever spelling led there.
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    put(plant.source, plant.text);
    if (plant.beside) plant.beside();
    const Compile c = compile(plant.source, plant.flags);
    EXPECT_EQ(c.status, 1);
    EXPECT_NE(c.err.find(plant.source + ": error: program code reaches the simulation: "
                                        "native/platform/simulation/world.h\n"),
              std::string::npos)
        << c.err;
    // When an included file did the including, the message also names it.
    if (!plant.through.empty()) EXPECT_NE(c.err.find("included through " + plant.through), std::string::npos);
    EXPECT_NE(c.err.find(kSimulationAdvice), std::string::npos);
    EXPECT_FALSE(c.objectLeft) << "the next build would take it as up to date";
    fs::remove(root_ + "/" + plant.source);
  }
}

TEST_F(ProgramDepsCheck, RefusesProgramCodeThatReachesAnotherFolderOfNative) {
  // Reaching another program's folder or the testing folder is refused with the folder advice, not
  // the simulation advice.
  for (const auto& [header, reached] :
       std::vector<std::pair<std::string, std::string>>{{"../screen/options.h", "native/screen/options.h"},
                                                        {"../testing/poll_until.h", "native/testing/poll_until.h"}}) {
    SCOPED_TRACE(header);
    put("native/desktop/serve.cpp", "#include \"" + header + "\"\n");
    const Compile c = compile("native/desktop/serve.cpp");
    EXPECT_EQ(c.status, 1);
    EXPECT_NE(c.err.find("native/desktop/serve.cpp: error: program code reaches outside its folder: " + reached),
              std::string::npos)
        << c.err;
    EXPECT_NE(c.err.find(kAdvice), std::string::npos);
    EXPECT_EQ(c.err.find(kSimulationAdvice), std::string::npos);
    EXPECT_FALSE(c.objectLeft);
  }
}

TEST_F(ProgramDepsCheck, ReadsPathsRelativeToTheCompilesDirectory) {
  put("native/desktop/serve.cpp", "#include \"../platform/simulation/world.h\"\n");
  // The source path is relative to build_, yet the error still names it from the tree root.
  const Compile c = compile("../native/desktop/serve.cpp");
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.err.find("native/desktop/serve.cpp: error: program code reaches the simulation"), std::string::npos)
      << c.err;
}

TEST_F(ProgramDepsCheck, FailsWithoutADependencyList) {
  put("native/desktop/serve.cpp", "int serve() { return 0; }\n");
  // withDepfile false drops -MD, so no dependency list is written and the check refuses the
  // compile, leaving no object.
  const Compile c = compile("native/desktop/serve.cpp", {}, false);
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.err.find("native/desktop/serve.cpp: error: the compile wrote no dependency list"), std::string::npos)
      << c.err;
  EXPECT_FALSE(c.objectLeft);
}

TEST_F(ProgramDepsCheck, LeavesAFailedCompileToTheCompiler) {
  put("native/desktop/serve.cpp", "#include \"../platform/simulation/world.h\"\nint serve( {\n");
  const Compile c = compile("native/desktop/serve.cpp");
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.err.find("serve.cpp:2:"), std::string::npos) << c.err;
  EXPECT_EQ(c.err.find(kAdvice), std::string::npos);
}

}  // namespace
