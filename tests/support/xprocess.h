// Helpers for tests that run a program of ours on the X server: start it in a folder with its own
// environment and output files, wait for it with a time limit, and run xdotool commands.
#ifndef TESTS_SUPPORT_XPROCESS_H
#define TESTS_SUPPORT_XPROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace xtest {

// Starts program in folder with the given environment changes (a value of nullptr removes the
// variable) and arguments; standard output and error go to the two files. Returns the process
// id, -1 on failure.
inline pid_t startProgram(const std::string& program, const std::string& folder,
                          const std::vector<std::pair<std::string, const char*>>& env,
                          const std::string& outFile, const std::string& errFile,
                          const std::vector<std::string>& args = {}) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(folder.c_str()) != 0) _exit(127);
  for (const auto& e : env) {
    if (e.second)
      setenv(e.first.c_str(), e.second, 1);
    else
      unsetenv(e.first.c_str());
  }
  const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || err < 0) _exit(127);
  dup2(out, 1);
  dup2(err, 2);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// The exit status of pid once it ends within the time; -1 (after killing it) when it does not,
// -2 when it died of a signal.
inline int waitExit(pid_t pid, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    if (r < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

inline std::string readFile(const std::string& name) {
  std::ifstream in(name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a shell command (xdotool and friends) with a time limit; true on exit status 0.
inline bool shell(const std::string& command, int seconds = 20) {
  const std::string limited =
      "timeout " + std::to_string(seconds) + " sh -c '" + command + "' >/dev/null 2>&1";
  return std::system(limited.c_str()) == 0;
}

// Polls until done() holds or the time runs out; returns done().
template <typename Done>
bool waitFor(Done done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace xtest

#endif
