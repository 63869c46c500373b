// Worker processes for the faulted runs, and their records sent back through a pipe each.
#include "tests/sweep/workers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace sweep {
namespace {

// A record as text: its index and flags on a line, then each text as its length on a line and
// its bytes; the whole prefixed by its length, so that a reader knows where it ends.
std::string encode(std::size_t index, const Record& r) {
  // With index 3, outcome 0, reached 1, misaimed 0 and no broken rules, this line is "3 0 1 0 0".
  // The rule count comes last so that decode knows how many texts follow the three fixed ones. The
  // order of fields here and in decode must stay the same.
  std::string body = std::to_string(index) + " " +
                     std::to_string(static_cast<int>(r.verdict.outcome)) + " " +
                     std::to_string(r.reached) + " " + std::to_string(r.misaimed) + " " +
                     std::to_string(r.verdict.broken.size()) + "\n";
  // The length in front lets a text hold spaces and newlines without any escaping: "ok" becomes
  // "2", a newline, then "ok".
  auto add = [&](const std::string& text) { body += std::to_string(text.size()) + "\n" + text; };
  add(r.verdict.what);
  add(r.command);
  add(r.hit);
  for (const std::string& rule : r.verdict.broken) add(rule);
  return std::to_string(body.size()) + "\n" + body;
}

// Takes a number and its line end off the front of `text`.
std::optional<std::size_t> take_number(std::string_view& text, char end) {
  const std::size_t at = text.find(end);
  // An end that has not arrived yet and an empty number both give nothing, and `text` is left as
  // it was, so take_messages can try again after more bytes come.
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::size_t value = 0;
  for (const char c : text.substr(0, at)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  text.remove_prefix(at + 1);
  return value;
}

// Takes a length line and then that many bytes. A failure may leave the length already consumed,
// so callers give up on the whole record.
std::optional<std::string> take_text(std::string_view& text) {
  const auto size = take_number(text, '\n');
  if (!size || *size > text.size()) return std::nullopt;
  std::string taken(text.substr(0, *size));
  text.remove_prefix(*size);
  return taken;
}

// One record from a message's body; false when it is not one.
bool decode(std::string_view body, std::size_t& index, Record& r) {
  // The declarators are initialised from left to right, so each call takes the next field that
  // encode wrote.
  const auto at = take_number(body, ' '), outcome = take_number(body, ' '),
             reached = take_number(body, ' '), misaimed = take_number(body, ' '),
             broken = take_number(body, '\n');
  if (!at || !outcome || !reached || !misaimed || !broken) return false;
  index = *at;
  r.verdict.outcome = static_cast<Outcome>(*outcome);
  r.reached = *reached != 0;
  r.misaimed = *misaimed != 0;
  for (std::string* text : {&r.verdict.what, &r.command, &r.hit}) {
    const auto got = take_text(body);
    if (!got) return false;
    *text = *got;
  }
  for (std::size_t i = 0; i < *broken; ++i) {
    const auto rule = take_text(body);
    if (!rule) return false;
    r.verdict.broken.push_back(*rule);
  }
  // Bytes left over mean that the lengths and the count did not fit the body, so the record is
  // refused.
  return body.empty();
}

// A write to a pipe may take only part of the bytes, so the loop goes on from `done`; an
// interrupted write is tried again.
bool write_all(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// In a worker: the runs of every `processes`-th index from `first` on, `threads` at a time.
[[noreturn]] void work(int out, std::size_t first, std::size_t count, int processes, int threads,
                       const std::function<Record(std::size_t)>& run,
                       const std::function<void()>& thread_start) {
  std::atomic<std::size_t> next{first};
  std::mutex sending;
  bool sent = true;
  auto worker = [&] {
    thread_start();
    // fetch_add returns the old value, so no two threads get the same index. With first 1,
    // processes 3 and count 8, this process makes runs 1, 4 and 7, and stops at 10.
    for (std::size_t i; (i = next.fetch_add(static_cast<std::size_t>(processes))) < count;) {
      const std::string message = encode(i, run(i));
      // Taken only after the run is made, so runs overlap but messages do not: a message may need
      // several writes, and another thread's bytes between them would spoil the framing. The lock
      // also guards `sent`.
      const std::lock_guard<std::mutex> lock(sending);
      sent = write_all(out, message) && sent;
    }
  };
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) running.emplace_back(worker);
  for (std::thread& t : running) t.join();
  close(out);
  // No exit handlers: they belong to the process that forked this one.
  _exit(sent ? 0 : 1);
}

// The parent's view of one child. `in` is the read end of its pipe, -1 once closed; `buffer` holds
// bytes not yet taken as a whole message.
struct Worker {
  pid_t pid = -1;
  int in = -1;
  std::string buffer;
};

// Takes every whole message off the front of the worker's buffer into the records.
void take_messages(Worker& w, std::vector<std::optional<Record>>& got, std::size_t& done) {
  for (;;) {
    std::string_view rest = w.buffer;
    const auto size = take_number(rest, '\n');
    if (!size || rest.size() < *size) return;
    std::size_t index = 0;
    Record r;
    // A bad record, an index out of range or a repeat is dropped, so `done` counts each index
    // once.
    if (decode(rest.substr(0, *size), index, r) && index < got.size() && !got[index]) {
      got[index] = std::move(r);
      ++done;
    }
    // Erases the length line and the body. For "5", a newline and "hello7" plus a newline, that is
    // 9 - 7 + 5 = 7 bytes, which leaves the start of the next message. `rest` points into the
    // buffer, so this must come after decode.
    w.buffer.erase(0, w.buffer.size() - rest.size() + *size);
  }
}

}  // namespace

// Forks the workers, gathers their messages in one poll loop until each pipe ends, then reaps them
// and fills the gaps in the records.
std::vector<Record> run_in_workers(std::size_t count, int processes, int threads,
                                   const std::function<Record(std::size_t)>& run,
                                   const std::function<void()>& thread_start,
                                   const std::function<void(std::size_t)>& progress) {
  std::vector<Worker> workers;
  for (int k = 0; k < processes; ++k) {
    int ends[2];
    // Close-on-exec keeps programs started by a run from holding the write end open, which would
    // delay the end of the stream. After a failure here the workers already started still keep
    // their own indexes, and the rest are reported as not made.
    if (pipe2(ends, O_CLOEXEC) != 0) break;
    const pid_t pid = fork();
    if (pid == 0) {
      close(ends[0]);
      for (const Worker& w : workers) close(w.in);
      // Never returns, so a child cannot go on to fork workers of its own.
      work(ends[1], static_cast<std::size_t>(k), count, processes, threads, run, thread_start);
    }
    // The parent must drop its copy of the write end, or read would never report the end of this
    // pipe.
    close(ends[1]);
    if (pid < 0) {
      close(ends[0]);
      break;
    }
    workers.push_back({pid, ends[0], {}});
  }
  std::vector<std::optional<Record>> got(count);
  std::size_t done = 0, shown = 0;
  for (std::size_t open = workers.size(); open > 0;) {
    std::vector<pollfd> fds;
    std::vector<Worker*> of;
    for (Worker& w : workers)
      if (w.in >= 0) {
        fds.push_back({w.in, POLLIN, 0});
        of.push_back(&w);
      }
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    for (std::size_t f = 0; f < fds.size(); ++f) {
      // Any event counts, not just POLLIN: a hang-up without data must reach read, whose 0 closes
      // the pipe and lowers `open`.
      if (fds[f].revents == 0) continue;
      Worker& w = *of[f];
      char chunk[65536];
      const ssize_t n = read(w.in, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        close(w.in);
        w.in = -1;
        --open;
        continue;
      }
      w.buffer.append(chunk, static_cast<std::size_t>(n));
      take_messages(w, got, done);
    }
    if (done != shown) progress(shown = done);
  }
  std::string ends;
  for (const Worker& w : workers) {
    int status = 0;
    while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      ends += " worker " + std::to_string(w.pid) +
              (WIFSIGNALED(status) ? " killed by signal " + std::to_string(WTERMSIG(status))
                                   : " ended with " + std::to_string(WEXITSTATUS(status)));
  }
  std::vector<Record> records(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (got[i]) {
      records[i] = std::move(*got[i]);
      continue;
    }
    records[i].verdict.what = "not made";
    records[i].verdict.broken.push_back(
        "the worker process of this run ended before it sent the run back:" +
        (ends.empty() ? std::string(" no worker could be started") : ends));
  }
  return records;
}

}  // namespace sweep
