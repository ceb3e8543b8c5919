#pragma once
// The control connection of a session: the greeting, reading command lines,
// answering them (and the data side's notices) in order, writing replies.

#include <memory>

#include <asio/awaitable.hpp>

#include "ftp/session.hpp"
#include "ftp/session_runtime.hpp"

namespace lumvar::ftp {

// Writes the greeting, which the session counts as busy from its start:
// the watch looks after it as the first reply. False when the session ends.
asio::awaitable<bool> greet(SessionRuntime& s);

// Reads the control connection, cuts it into lines at LF and hands each
// parsed line to the session loop. The buffer never holds more than one
// line of at most `max_line_length` bytes plus one read. While the event
// channel is full, no more is read: the client's own sending stalls.
// The end of the client's input ends the session at once, also while a
// command is still being worked on, so that its long storage call stops.
// After a line that is too long it reads no more and waits for the session
// loop, which answers it and ends the session.
asio::awaitable<void> read_commands(std::shared_ptr<SessionRuntime> s);

// Takes the session's events one at a time until one ends the session.
// Replies keep command order: while a transfer runs, a command line other
// than ABOR and STAT waits for the transfer's final reply, and the held
// lines are taken, in order, before anything newer once it has come.
asio::awaitable<void> answer_events(std::shared_ptr<SessionRuntime> s);

// Applies a notice and writes its reply; false when the session ends.
asio::awaitable<bool> answer_notice(SessionRuntime& s, const SessionNotice& n);

}  // namespace lumvar::ftp
