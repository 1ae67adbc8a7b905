#include "sdk_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace tavro::addons::testing {

namespace {

const std::string peerDir = TAVRO_ADDONS_PEER_DIR;

// Whether `name` is an executable file on PATH.
bool onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  std::size_t from = 0;
  while (from <= dirs.size()) {
    const std::size_t to = std::min(dirs.find(':', from), dirs.size());
    const std::string candidate = (to > from ? dirs.substr(from, to - from) : ".") + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    from = to + 1;
  }
  return false;
}

}  // namespace

std::string SdkPeer::prepare() {
  // The build installs the SDK (npm, the public registry); a test never does.
  const std::string sdk = peerDir + "/node_modules/stremio-addon-sdk/package.json";
  if (!std::filesystem::exists(sdk)) {
    return "the SDK is not installed in " + peerDir + " (the build installs it with npm)";
  }
  if (!onPath("node")) {
    return "no node on PATH";
  }
  return {};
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
