#pragma once
// The engine tests' names for the shared engine harness and FTP client.

#include "support/engine.hpp"

namespace lumvar::ftp::testing {

using EngineSettings = test::EngineConfig;
using FtpTestClient = test::FtpClient;
using TestEngine = test::Engine;
using TestSocket = test::Socket;

}  // namespace lumvar::ftp::testing
