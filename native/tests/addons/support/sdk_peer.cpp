#include "sdk_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace tavro::addons::testing {

namespace {

const std::string peerDir = TAVRO_ADDONS_PEER_DIR;

int runAndWait(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string SdkPeer::prepare() {
  static std::string result = [] {
    namespace fs = std::filesystem;
    // Several test processes may start at once under ctest --parallel: one installs, the others wait.
    const std::string lockPath = peerDir + "/.install.lock";
    int lockFd = ::open(lockPath.c_str(), O_CREAT | O_RDWR, 0600);
    if (lockFd < 0) {
      return std::string("cannot open ") + lockPath;
    }
    ::flock(lockFd, LOCK_EX);
    std::string error;
    if (!fs::exists(peerDir + "/node_modules/stremio-addon-sdk/package.json")) {
      const int rc = runAndWait(
          {"npm", "install", "--prefix", peerDir, "--no-audit", "--no-fund", "--loglevel=error", "--prefer-offline"});
      if (rc != 0) {
        error = "npm install of stremio-addon-sdk failed (exit " + std::to_string(rc) + ")";
      }
    }
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    return error;
  }();
  return result;
}

SdkPeer::SdkPeer(const std::string& mode, int delayMs, const std::string& listedUrl) {
  int toChild[2];
  int fromChild[2];
  if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  posix_spawn_file_actions_addclose(&actions, toChild[1]);
  posix_spawn_file_actions_addclose(&actions, fromChild[0]);
  const std::string script = peerDir + "/addon.js";
  const std::string delay = std::to_string(delayMs);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    envStrings.emplace_back(*e);
  }
  if (!listedUrl.empty()) {
    envStrings.push_back("PEER_LISTED_URL=" + listedUrl);
  }
  std::vector<char*> envp;
  for (auto& e : envStrings) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>("node"), const_cast<char*>(script.c_str()), const_cast<char*>(mode.c_str()),
                          const_cast<char*>(delay.c_str()), nullptr};
  const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (rc != 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    throw std::runtime_error("cannot start node");
  }
  stdinFd_ = toChild[1];
  std::string line;
  char c;
  while (line.rfind("PORT ", 0) != 0) {
    line.clear();
    bool more = false;
    while ((more = ::read(fromChild[0], &c, 1) == 1) && c != '\n') {
      line.push_back(c);
    }
    if (!more) {
      break;
    }
  }
  ::close(fromChild[0]);
  if (line.rfind("PORT ", 0) != 0) {
    throw std::runtime_error("add-on peer did not start: " + line);
  }
  port_ = std::stoi(line.substr(5));
}

SdkPeer::~SdkPeer() {
  // Closing its input ends the peer; the signal is only the fallback.
  ::close(stdinFd_);
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      return;
    }
    usleep(10000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
}

}  // namespace tavro::addons::testing
