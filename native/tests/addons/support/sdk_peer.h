#pragma once

#include <sys/types.h>

#include <string>

namespace tavro::addons::testing {

// A real add-on built with the public SDK, run with Node.js on 127.0.0.1.
class SdkPeer {
 public:
  // mode: "main", "streams2" or "directory"; delayMs delays every answer.
  explicit SdkPeer(const std::string& mode, int delayMs = 0, const std::string& listedUrl = {});
  ~SdkPeer();
  SdkPeer(const SdkPeer&) = delete;
  SdkPeer& operator=(const SdkPeer&) = delete;

  std::string manifestUrl() const { return base() + "/manifest.json"; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Installs the SDK into the build folder once; returns an empty text when
  // ready, else why not.
  static std::string prepare();

 private:
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int port_ = 0;
};

}  // namespace tavro::addons::testing
