// Replays every seed and every input a fuzzer once broke through the same entry functions, so the
// default suite keeps each found fault fixed.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/scratch_dir.h"
#include "tests/fuzz/fuzz_entries.h"

namespace sptavrel::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputsOf(const std::string& folder) {
  std::vector<fs::path> files;
  const fs::path dir = fs::path(SPTAVREL_FUZZ_DIR) / folder;
  if (!fs::is_directory(dir)) return files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  return files;
}

}  // namespace

// Names the target in test output instead of its bytes.
void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

namespace {

class FuzzReplayTest : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplayTest, EverySeedAndFoundInputKeepsTheInvariants) {
  const Target& target = GetParam();
  const std::vector<fs::path> seeds = InputsOf(std::string("corpus/") + target.name);
  ASSERT_FALSE(seeds.empty()) << "no seed corpus for " << target.name;
  std::vector<fs::path> inputs = seeds;
  for (const fs::path& p : InputsOf(std::string("regressions/") + target.name)) inputs.push_back(p);
  for (const fs::path& p : inputs) {
    const std::string bytes = testing::ReadFile(p.string());
    EXPECT_EQ(target.entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "") << p;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayTest, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace sptavrel::fuzz
