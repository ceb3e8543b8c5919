#pragma once
// The data side of a session: passive set-ups, handing transfer commands
// over, ABOR, and the data-connection task that carries out one transfer.

#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "ftp/reply.hpp"
#include "ftp/session.hpp"
#include "ftp/session_runtime.hpp"

namespace lumvar::ftp {

struct DataReplies {
  std::vector<FtpReply> replies;
  bool close_now = false;  // PASV on an IPv6 control connection
};

// PASV (extended = false) or EPSV: binds a passive port, starts the task that
// waits for the client's data connection and answers 227/229 or 425.
DataReplies open_passive(const std::shared_ptr<SessionShared>& s, bool extended);

// A transfer command: 425 without a set-up; otherwise the preliminary 150,
// followed at once by 425 when the set-up can no longer carry it out.
DataReplies hand_over(SessionShared& s, DataCommand command);

// ABOR: 226 "Closed data channel" or 226 "Data channel already closed".
DataReplies abort_data(SessionShared& s);

}  // namespace lumvar::ftp
