// vornik-cut stopped by SIGINT, SIGTERM or SIGHUP at random moments of a run that writes three
// outputs over old ones: whatever the moment, no temporary file stays behind and the outputs are
// either all old or all new.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cutscene.h"
#include "cuttest.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const OUTPUTS[] = {"sig/out.png", "sig/mask.png", "sig/alpha.png"};

// Starts vornik-cut on scene.png and seeds.png with the three outputs; its process id.
pid_t startCut() {
  const std::string program = cuttest::program();
  std::vector<std::string> words = {program, "--quiet",  "scene.png", "seeds.png",
                                    "--out", OUTPUTS[0], "--mask",    OUTPUTS[1],
                                    "--alpha", OUTPUTS[2]};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::vector<std::string> contents() {
  std::vector<std::string> files;
  for (const char* name : OUTPUTS) files.push_back(cuttest::readFile(name));
  return files;
}

std::vector<std::string> leftovers() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("sig")) {
    const std::string name = entry.path().filename().string();
    if (name.find(".part-") != std::string::npos) names.push_back(name);
  }
  return names;
}

void writeOld() {
  for (const char* name : OUTPUTS) {
    std::remove(name);
    ASSERT_TRUE(cuttest::shell(std::string("printf old > ") + name));
  }
}

TEST(VornikCutSignals, AnyMomentLeavesNoTemporaryFileAndAllOldOrAllNew) {
  ASSERT_TRUE(cuttest::writeScene(cutscene::makeScene(120, 90), "scene.png", "seeds.png"));
  fs::remove_all("sig");
  fs::create_directory("sig");
  // The new outputs and the length of a run that nothing stops.
  writeOld();
  const Clock::time_point start = Clock::now();
  const int status = waitFor(startCut());
  const double runSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::vector<std::string> fresh = contents();
  const std::vector<std::string> old(3, "old");
  // Moments over the whole run, and more of them near its end, where the files are written.
  std::mt19937 random(25);
  std::uniform_real_distribution<double> anywhere(0.0, 1.2), nearEnd(0.75, 1.1);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  const int TRIALS = 150;
  int stopped = 0, finished = 0;
  for (int trial = 0; trial < TRIALS; ++trial) {
    writeOld();
    const double moment = (trial % 3 == 0 ? anywhere(random) : nearEnd(random)) * runSeconds;
    const pid_t pid = startCut();
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::duration<double>(moment));
    const int signal = signals[trial % 3];
    kill(pid, signal);
    const int result = waitFor(pid);
    const std::vector<std::string> now = contents();
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "trial " << trial;
    EXPECT_TRUE(now == old || now == fresh)
        << "trial " << trial << ": a mixed set of outputs; changed: " << (now[0] != old[0])
        << (now[1] != old[1]) << (now[2] != old[2]);
    if (WIFSIGNALED(result)) {
      EXPECT_EQ(WTERMSIG(result), signal);
      ++stopped;
    } else {
      EXPECT_TRUE(WIFEXITED(result) && WEXITSTATUS(result) == 0) << "trial " << trial;
      EXPECT_EQ(now, fresh) << "trial " << trial;
      ++finished;
    }
    if (HasFailure()) break;
  }
  RecordProperty("stopped", stopped);
  RecordProperty("finished", finished);
  std::printf("%d runs stopped by the signal, %d finished first (a run takes %.0f ms)\n", stopped,
              finished, runSeconds * 1000);
}

}  // namespace
