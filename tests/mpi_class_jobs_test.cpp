// The way to spread a run without MPI: one `trelm -i c` job per class, run
// anywhere in any order; their model files, concatenated in class order,
// are the model file of one whole run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_runner.h"
#include "sequence_sampler.h"
#include "training_corpora.h"

namespace {

struct jobs_case {
  const char* name;
  std::vector<std::string> options;
  int classes;
  std::string extra_lines;  // appended to the sampled file
};

void PrintTo(const jobs_case& c, std::ostream* os) {
  *os << c.name;
}

class ClassJobsTest : public testing::TestWithParam<jobs_case> {};

TEST_P(ClassJobsTest, ConcatenatedSingleClassFilesAreTheWholeRunsFile) {
  const jobs_case& c = GetParam();
  temp_dir dir;
  const corpus_options corpus = corpora::small_corpus(c.classes, 15, 16, 5, {10, 10, 60, 4});
  const std::string sequence = dir.file("corpus.seq");
  write_file(sequence, format_sequence_file(sample_corpus(corpus)) + c.extra_lines);

  std::vector<std::string> args = c.options;
  args.push_back(sequence);
  args.push_back(dir.file("whole.txt"));
  const run_result whole = run_trelm_process(args, "", {{"TRELM_THREADS", "2"}});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string whole_file = read_file(args.back());
  ASSERT_FALSE(whole_file.empty());

  // The jobs run last class first: their order does not matter, only the
  // order of concatenation.
  const int max_class = c.extra_lines.empty() ? c.classes : c.classes + 2;
  std::vector<std::string> job_files(static_cast<std::size_t>(max_class));
  for (int k = max_class; k >= 1; --k) {
    SCOPED_TRACE(k);
    std::vector<std::string> job = c.options;
    job.insert(job.end(), {"-i", std::to_string(k), sequence, dir.file("class.txt")});
    const run_result run = run_trelm_process(job, "", {{"TRELM_THREADS", "1"}});
    ASSERT_EQ(run.status, 0) << run.err;
    job_files[static_cast<std::size_t>(k - 1)] = read_file(job.back());
    EXPECT_EQ(job_files[static_cast<std::size_t>(k - 1)].rfind("Model_ID: " + std::to_string(k), 0),
              0u);
  }
  std::string concatenated;
  for (const std::string& file : job_files) concatenated += file;
  EXPECT_EQ(concatenated, whole_file);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ClassJobsTest,
    testing::Values(
        jobs_case{"Defaults", {"-s", "4", "-n", "16"}, 5, ""},
        jobs_case{
            "OtherSeedAndThreshold", {"-s", "3", "-n", "16", "-S", "17", "-e", "0.001"}, 4, ""},
        // Class 6 has no strings, class 7 only strings too short:
        // their jobs write the initial model as the whole run does.
        jobs_case{"ClassesWithoutStrings", {"-s", "4", "-n", "16"}, 5, "2 7 1 2\n3 7 0 1 2\n"}),
    [](const testing::TestParamInfo<jobs_case>& info) { return std::string(info.param.name); });

}  // namespace
