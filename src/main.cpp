// Lumvar FTP Server: one window that runs and shows an FTP server.

#include "shell/window_shell.hpp"
#include "common/process_limits.hpp"

int main() {
  lumvar::raise_open_file_limit();
  return lumvar::run_window_app();
}
