// The readers of the agents' own files: transcript lines read backwards for
// the usage and forwards for recovery, task notifications, session files.
#include "core/recovery.hpp"
#include "core/transcripts.hpp"
#include "core/utf8.hpp"
#include "fuzz_support.hpp"

using namespace pebbbblers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::string text = utf8::lossy(bytes);
  for (const bool subagent : {false, true}) {
    if (auto usage = usage_from_lines(text, subagent)) {
      FUZZ_CHECK(!usage->model.empty() && usage->model.front() != '<');
    }
  }
  for (std::string_view line : fuzz::lines_of(text)) (void)task_ids_of_line(line);
  (void)parse_session_file(text);

  // The same bytes as a file, through the scanners.
  fuzz::MemoryFile file(bytes);
  if (file.fd() >= 0) {
    (void)read_transcript_usage(file.path(), false);
    (void)scan_transcript_marks(file.path());
    (void)read_session_file(file.path());
  }
  return 0;
}
