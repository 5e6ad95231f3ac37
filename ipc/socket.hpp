#pragma once
// Where the per-user hook socket lives, and the two timed operations both
// ends use on it: connecting and sending one whole line.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "core/result.hpp"

namespace pebbbblers {

// The connect and send time limit: the agent waits for the hook client, so
// an app that does not answer at once counts as no app.
inline constexpr int kSocketTimeLimitMs = 150;

// The socket's id from the process environment: PEBBLERS_SOCKET when set,
// else "pebblers-{user}.sock".
std::string socket_id();

// The same rule over given values (null: unset), for callers and tests that
// do not read the process environment.
std::string socket_id_from(const char* pebblers_socket, const char* user, const char* username);

// HOME/.pebblers; HOME must be absolute.
Result<std::string> socket_folder();
Result<std::string> socket_folder_from(const char* home);

// The socket folder joined with the id's final component.
Result<std::string> socket_path(const std::string& id);

// Connects without waiting more than the time limit for the app to take the
// connection; the stream returned is blocking and close-on-exec.
Result<UniqueFd> connect_socket(const std::string& id);
Result<UniqueFd> connect_socket_path(const std::string& path);

// Writes all of `bytes` with the send time limit and without SIGPIPE.
Result<void> send_all(int fd, std::string_view bytes);

// The user id of the process at the other end of a connected unix stream;
// -1 when the kernel does not say.
uid_t peer_uid(int fd);

}  // namespace pebbbblers
