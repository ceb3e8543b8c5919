#include "ftp/telnet.hpp"

namespace lumvar::ftp {
namespace {

constexpr unsigned char kIac = 255;
constexpr unsigned char kSe = 240;   // end of subnegotiation
constexpr unsigned char kSb = 250;   // start of subnegotiation
constexpr unsigned char kWill = 251;  // WILL, WONT, DO, DONT: 251..254, each with an option byte
constexpr unsigned char kFirstCommand = kSe;

}  // namespace

void TelnetFilter::filter(const char* data, std::size_t size, std::string& out) {
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    switch (state_) {
      case State::Data:
        if (c == kIac) state_ = State::Command;
        else out.push_back(static_cast<char>(c));
        break;
      case State::Command:
        if (c == kIac) {
          out.push_back(static_cast<char>(c));
          state_ = State::Data;
        } else if (c >= kWill) {
          state_ = State::Option;
        } else if (c == kSb) {
          state_ = State::Sub;
        } else if (c >= kFirstCommand) {
          state_ = State::Data;  // IP, DM, AO, AYT, NOP and the like
        } else {
          out.push_back(static_cast<char>(c));  // a lone IAC: dropped
          state_ = State::Data;
        }
        break;
      case State::Option:
        state_ = State::Data;
        break;
      case State::Sub:
        if (c == kIac) state_ = State::SubCommand;
        break;
      case State::SubCommand:
        state_ = c == kSe ? State::Data : State::Sub;
        break;
    }
  }
}

}  // namespace lumvar::ftp
