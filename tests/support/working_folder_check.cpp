// Every test program runs in a fresh folder of its own, made when its tests
// start; a test that leaves anything there fails. A test writes only into
// its own temporary folders: what it writes by a bare file name would
// otherwise land wherever the program was started, in the source tree too.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tarnu::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVariable = "TARNU_TEST_WORKING_FOLDER";

class WorkingFolderCheck : public ::testing::EmptyTestEventListener {
 public:
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    // A test program a test starts works in that test's folder: what it
    // leaves there fails the test that started it.
    std::error_code error;
    if (const char* inherited = std::getenv(kVariable);
        inherited && *inherited && fs::current_path(error) == fs::path(inherited))
      return;
    const char* temp = std::getenv("TMPDIR");
    std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/tarnu-test-cwd-XXXXXX";
    if (!::mkdtemp(pattern.data()) || ::chdir(pattern.c_str()) != 0) {
      std::fprintf(stderr, "No working folder of its own for this test program: %s\n", pattern.c_str());
      std::abort();
    }
    folder_ = pattern;
    ::setenv(kVariable, folder_.c_str(), 1);
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    if (folder_.empty()) return;
    std::error_code error;
    // A test that moved elsewhere is put back, so that the next one is watched too.
    if (fs::current_path(error) != fs::path(folder_)) fs::current_path(folder_, error);
    std::vector<fs::path> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_, error)) left.push_back(entry.path());
    if (left.empty()) return;
    // Taken away, so that the next test starts in an empty folder.
    std::string names;
    for (const fs::path& path : left) {
      names += (names.empty() ? "" : ", ") + path.filename().string();
      fs::remove_all(path, error);
    }
    ADD_FAILURE() << "The test wrote into the folder it was started in (" << folder_ << "): " << names
                  << ". A test writes only into its own temporary folders.";
  }

  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    if (folder_.empty()) return;
    std::error_code error;
    fs::remove_all(folder_, error);
  }

 private:
  std::string folder_;
};

[[maybe_unused]] const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new WorkingFolderCheck);
  return true;
}();

}  // namespace
}  // namespace tarnu::testing
