/*
 * Converts folders, or several files at once, in place or into a copied folder, and prints a table
 * with a row for each entry and a summary below it. convert_tree() checks the options before it
 * looks at any input, and has the whole list of entries from walk() before the first file is
 * written, so files made by the run are not picked up by it. process_entry() opens an entry, has
 * plan_file() decide from its first bytes, and then converts it, tries it into /dev/null under
 * --dry-run, or copies it unchanged. Results come back to one function that counts and prints them
 * in list order, with or without -j. A failed file does not stop the others: the highest status
 * met becomes the exit status.
 */
#include "cli/tree.h"

#include "cli/code_sets.h"
#include "cli/habits.h"
#include "cli/io.h"
#include "cli/messages.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace vuk::cli {
namespace {

constexpr const char* UTF8_BOM = "\xEF\xBB\xBF";

// A file or folder met by the walk, or named.
struct tree_entry {
  std::string path;  // as it is opened and shown
  // An empty string stands for "in place" through the whole walk, so walk() must not join a name
  // to it: that would turn it into a relative path.
  std::string out;   // -o FOLDER: the path of its copy; empty in place
  // A named entry is opened through a symbolic link, while one met by the walk is opened with
  // O_NOFOLLOW.
  bool named = false;
  enum class kind : std::uint8_t { file, link, hidden_folder, other, unreadable } type;
  std::string reason;  // unreadable: why
};

std::string upper(std::string s) {
  // Only ASCII letters change, whatever the locale, so the result can be compared with fixed
  // names.
  for (char& ch : s) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
  return s;
}

// "UTF-16", "UTF-16LE" or "UTF-16BE" for a name of UTF-16; empty otherwise.
std::string utf16_form(const std::string& name) {
  std::string u = upper(name);
  // The spelling without the hyphen is brought to the other one: "utf16le" becomes "UTF16LE", then
  // "UTF-16LE". Anything else that does not match exactly gives an empty string, which callers
  // read as "not UTF-16".
  if (u.starts_with("UTF16")) u.insert(3, "-");
  return u == "UTF-16" || u == "UTF-16LE" || u == "UTF-16BE" ? u : std::string();
}

bool is_utf8(const std::string& name) {
  // Decided by elimination: the library gives no canonical name for it, and it is no form of
  // UTF-16. A misspelt name would pass too, so this relies on the names having been checked, as
  // convert_tree() does by opening conversions first.
  return vuk_code_set_canonical(name.c_str()) == nullptr && utf16_form(name).empty();
}

bool same_code_set(const std::string& a, const std::string& b) {
  // The three UTF-16 forms count as different sets, so a UTF-16LE file with the target UTF-16 is
  // converted and not taken as done. If just one side is UTF-16, the other form is empty and the
  // two differ.
  if (!utf16_form(a).empty() || !utf16_form(b).empty()) return utf16_form(a) == utf16_form(b);
  return is_utf8(a) ? is_utf8(b) : !is_utf8(b) && canonical_name(a) == canonical_name(b);
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Trailing slashes are dropped first, so "src/lib/" gives "lib" and not an empty name; "/" alone
// does give an empty name.
std::string base_name(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A temporary file of a replacement, left by a run that was killed: ".name.vukconv-XXXXXX".
bool temporary_of_a_run(const std::string& name) {
  const std::size_t at = name.rfind(".vukconv-");
  // The suffix is 9 characters of ".vukconv-" and 6 of the random part, 15 in all: in
  // ".a.txt.vukconv-Ab12Cd" it starts at 6 of 21. It must end the name, and at > 0 asks for
  // something in front of it.
  return name.size() > 1 && name[0] == '.' && at != std::string::npos && at > 0 &&
         name.size() - at == 15;
}

// The entries of a folder in byte order, and those of its folders after each, without following
// a symbolic link.
void walk(const std::string& dir, const std::string& out, bool hidden,
          std::vector<tree_entry>& into) {
  // A folder that cannot be opened becomes an entry of its own, so it gets a row and counts as
  // failed while the walk goes on. A folder that can be read gets no entry, only its contents do;
  // an empty one therefore leaves no trace in a copy.
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    into.push_back({dir, out, false, tree_entry::kind::unreadable,
                    std::string("cannot read the folder: ") + std::strerror(errno)});
    return;
  }
  std::vector<std::string> names;
  // readdir() returns null both at the end and on an error, and only errno tells them apart, so it
  // is cleared before the loop and saved before closedir() can change it.
  errno = 0;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int read_errno = errno;
  closedir(d);
  if (read_errno != 0) {
    // The names read before the error are dropped: the folder is reported once as unreadable, not
    // converted in part.
    into.push_back({dir, out, false, tree_entry::kind::unreadable,
                    std::string("cannot read the folder: ") + std::strerror(read_errno)});
    return;
  }
  // The order of readdir() depends on the file system; sorting makes the rows come in the same
  // order on each run. The folder is already closed here, so the recursion below holds no
  // descriptor open per level.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    tree_entry e{
        join(dir, name), out.empty() ? "" : join(out, name), false, tree_entry::kind::file, {}};
    struct stat st {};
    // lstat() looks at the link itself, so a link to a folder is recorded as a link and never
    // entered, which also keeps a link to a parent folder from making the walk endless.
    if (lstat(e.path.c_str(), &st) != 0) {
      e.type = tree_entry::kind::unreadable;
      e.reason = std::strerror(errno);
    } else if (S_ISLNK(st.st_mode)) {
      e.type = tree_entry::kind::link;
    } else if (S_ISDIR(st.st_mode) && name[0] == '.' && !hidden) {
      // Recorded but not entered, so that the summary can count it. Hidden files, unlike hidden
      // folders, are taken as ordinary files.
      e.type = tree_entry::kind::hidden_folder;
    } else if (S_ISDIR(st.st_mode)) {
      // The contents go in at the place where the folder stands among its sorted siblings; the
      // folder's own entry is discarded.
      walk(e.path, e.out, hidden, into);
      continue;
    } else if (!S_ISREG(st.st_mode)) {
      e.type = tree_entry::kind::other;
    }
    into.push_back(std::move(e));
  }
}

// The path of a folder, with its symbolic links resolved; of one not made yet, its parent's
// resolved with its name; empty when neither exists.
std::string resolved(const std::string& path) {
  // With a null buffer realpath() allocates the result, which must be freed here.
  if (char* real = realpath(path.c_str(), nullptr)) {
    std::string s = real;
    std::free(real);
    return s;
  }
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.rfind('/');
  // The slash is kept so that the parent of "/new" is "/" and not an empty path. For "out/new",
  // with "out" there and "new" not, the result is the real path of "out" joined with "new".
  const std::string parent = slash == std::string::npos ? "." : trimmed.substr(0, slash + 1);
  char* real = realpath(parent.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string s = join(real, trimmed.substr(slash == std::string::npos ? 0 : slash + 1));
  std::free(real);
  return s;
}

// The slash is added so that "/a/bc" does not count as inside "/a/b", while "/a/b/c" does. "/"
// already ends in one and is used as it is. An empty path, which resolved() returns when it finds
// nothing, is inside nothing.
bool inside(const std::string& path, const std::string& folder) {
  return !path.empty() && !folder.empty() &&
         (path == folder || path.starts_with(folder == "/" ? folder : folder + "/"));
}

// Makes the folders of a path, as mkdir -p; false with the reason.
bool make_folders(const std::string& path, std::string& why) {
  // The search starts at 1 to pass over a leading slash. "a/b/c" makes "a", "a/b" and then, when
  // no slash is left, the whole path.
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string part = at == std::string::npos ? path : path.substr(0, at);
    // EEXIST counts as success, so the call can be repeated for folders that are there already,
    // and two callers making the same folder do not fail each other.
    if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      why = "cannot make the folder " + printable(part) + ": " + std::strerror(errno);
      return false;
    }
    if (at == std::string::npos) return true;
  }
}

// "x" gives ".", "/x" gives "/" and "a/b" gives "a", so make_folders() is never handed an empty
// path for a plain name.
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Copies a file as it is to `out` (made whole beside it, then put in place), with its mode.
bool copy_file(int in_fd, const std::string& out, bool force, std::string& why) {
  file_replacement target;
  if (!target.open(out, why, force)) return false;
  std::vector<char> buf(1 << 16);
  // pread() with an offset of its own starts at the first byte wherever the descriptor stands, as
  // the guess has already read from the same one.
  for (off_t at = 0;;) {
    const ssize_t n = pread(in_fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::string("cannot read it: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    at += n;
    // write() may take less than it was given, so the rest is offered again until the block is
    // out.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(target.fd(), buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        why = "cannot write " + printable(out) + ": " + std::strerror(errno);
        return false;
      }
      done += w;
    }
  }
  // Each failure above returns before this call, so a partly written file is not put in place as
  // the copy.
  return target.commit(why);
}

const char* action_word(file_action a, bool dry_run) {
  switch (a) {
  case file_action::convert:
    return dry_run ? "convert" : "converted";
  case file_action::in_target:
    return "in target";
  case file_action::left_alone:
    return "left alone";
  case file_action::failed:
    return dry_run ? "fails" : "failed";
  default:
    return "skipped";
  }
}

// The widths are those of the header line in convert_tree() and must change together with it;
// "left alone" fills the first column's 10. The flush lets a row appear as soon as its file is
// done, and keeps it in order with messages on standard error.
void print_row(const file_plan& p, const std::string& path, bool dry_run) {
  std::printf("%-10s  %-9s  %-4s  %-5s  %-3s  %s%s%s%s\n", action_word(p.action, dry_run),
              p.code_set.c_str(), p.confidence.c_str(), p.line_ends.c_str(), p.bom.c_str(),
              printable(path).c_str(), p.reason.empty() ? "" : " (", p.reason.c_str(),
              p.reason.empty() ? "" : ")");
  std::fflush(stdout);
}

// An entry that could not be opened adds a file but 0 bytes, since its size was never read.
struct tally {
  std::uint64_t files = 0, bytes = 0;
  void add(std::uint64_t size) {
    ++files;
    bytes += size;
  }
};

std::string counted(const tally& t, const char* what) {
  return std::to_string(t.files) + " " + what + " (" + std::to_string(t.bytes) + " bytes)";
}

// The command line of one file's conversion.
command_line for_one(const command_line& c, const std::string& from, const std::string& path) {
  // The copy keeps the target, the policies and the other options. With the tree options cleared
  // and a single file, walks_tree() is false for the result, so it describes an ordinary
  // conversion of one file.
  command_line one = c;
  one.recursive = one.dry_run = one.hidden = false;
  one.from = from;
  one.files = {path};
  // The guess is made: its options have done their part.
  one.guess_bytes = VC_GUESS_BYTES;
  one.guess_short = false;
  return one;
}

// Tries the conversion into /dev/null: whether the file converts whole (under -c, with what it
// leaves out, which is said).
bool converts(const command_line& c, const std::string& from, const std::string& path,
              const std::function<int(command_line&)>& convert_file) {
  // The trial drops whatever concerns the real output: replacing the file, its times, the report
  // and the progress line. Its messages are still said, as they are what --dry-run has to tell.
  command_line one = for_one(c, from, path);
  one.in_place = one.keep_mtime = one.force = false;
  one.output = "/dev/null";
  one.report.reset();
  one.progress = false;
  const int status = convert_file(one);
  // Under -c a file with invalid bytes ends with VC_EXIT_ERROR although the rest of it was
  // converted, so that status counts as a success here; any higher one does not.
  return status == 0 || (status == VC_EXIT_ERROR && c.run.omit_invalid);
}

// What became of an entry, and what was said of it.
struct entry_result {
  file_plan plan;
  std::uint64_t size = 0;
  int status = 0;
  std::string said;  // on threads: the messages, told before its row
};

// Plans an entry and, unless --dry-run, converts or copies it.
entry_result process_entry(const command_line& c, const tree_entry& e, bool more_after,
                           const std::function<int(command_line&)>& convert_file) {
  // With -o the entry has a copy at e.out; otherwise its own path is replaced.
  const bool copy = c.output != "-";
  entry_result r;
  file_plan& plan = r.plan;
  std::uint64_t& size = r.size;
  int& status = r.status;
  if (e.type == tree_entry::kind::link) {
    plan.action = file_action::skipped;
    plan.reason = "a symbolic link, not followed";
    return r;
  }
  if (e.type == tree_entry::kind::hidden_folder) {
    plan.action = file_action::skipped;
    plan.reason = "a hidden folder; --hidden walks it";
    return r;
  }
  if (e.type == tree_entry::kind::unreadable) {
    plan.action = file_action::failed;
    plan.reason = e.reason;
    status = VC_EXIT_ERROR;
    return r;
  }
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; fstat() then turns it away.
  // O_NOFOLLOW makes the open fail if a walked file has become a symbolic link since lstat() saw
  // it.
  const int fd =
      open(e.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (e.named ? 0 : O_NOFOLLOW));
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    plan.action = file_action::failed;
    plan.reason = std::string("cannot open it: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    plan.reason = "not a regular file";
  } else if (temporary_of_a_run(base_name(e.path))) {
    plan.reason = "the temporary file of a vukconv run that was ended";
  } else {
    size = static_cast<std::uint64_t>(st.st_size);
    // An error thrown for one file is kept as its reason, so it fails that file alone and the run
    // goes on.
    try {
      plan = plan_file(c, read_prefix(fd, c.guess_bytes, printable(e.path)));
    } catch (const usage_error& error) {
      plan.action = file_action::failed;
      plan.reason = error.what();
    }
  }
  // A file in the target that the guess did not read whole is read through to its end.
  if (plan.action == file_action::in_target && !plan.whole &&
      !converts(c, plan.from, e.path, convert_file)) {
    // The guess saw only the first bytes, so "in target" was a claim about them. A later byte that
    // does not convert disproves it, and the row says so.
    plan.action = file_action::left_alone;
    plan.reason = "not " + canonical_name(plan.from) + " past the first " +
                  std::to_string(c.guess_bytes) + " bytes the guess read";
  }
  if (plan.action == file_action::convert && c.dry_run &&
      !converts(c, plan.from, e.path, convert_file))
    plan.action = file_action::failed;
  if (plan.action == file_action::convert && !c.dry_run) {
    command_line one = for_one(c, plan.from, e.path);
    one.more_after = more_after;
    // When only the line ends change, the output gets a byte order mark exactly if the file had
    // one; this is what makes good the "kept" that plan_file() puts in the reason.
    if (same_code_set(one.from, c.to)) one.bom = plan.bom == "yes";
    if (c.from == "auto") {
      // The hint is made from the user's own command line with the guess filled in, not from the
      // narrowed one, so it can show the options as they were given.
      command_line hint = c;
      hint.from = plan.from;
      one.run.guessed = guessed_hint(hint);
    }
    std::string why;
    struct stat before {};
    // Taken before anything is written, to be compared with the state afterwards.
    const bool existed = stat(copy ? e.out.c_str() : e.path.c_str(), &before) == 0;
    if (copy) {
      one.output = e.out;
      one.keep_mtime = false;
      if (!make_folders(parent_of(e.out), why)) {
        say(why);
        plan.action = file_action::failed;
      }
    }
    // The action is tested again because a failure to make the folders has just changed it.
    const int result = plan.action == file_action::convert ? convert_file(one) : VC_EXIT_ERROR;
    struct stat after {};
    // Under -c an error status can come with or without an output, so the file itself is asked: a
    // replacement is a new file put in place, and shows as another inode or device, or as a path
    // that did not exist before.
    const bool replaced =
        stat(copy ? e.out.c_str() : e.path.c_str(), &after) == 0 &&
        (!existed || after.st_ino != before.st_ino || after.st_dev != before.st_dev);
    // The status is kept even when the file counts as converted: under -c, a file that left bytes
    // out still makes the run end with VC_EXIT_ERROR.
    status = std::max(status, result);
    if (!replaced || result > VC_EXIT_ERROR || (result == VC_EXIT_ERROR && !c.run.omit_invalid)) {
      plan.action = file_action::failed;
      status = std::max(status, VC_EXIT_ERROR);
    } else if (copy) {
      // The copy keeps the mode of its file, and its times when asked.
      fchmodat(AT_FDCWD, e.out.c_str(), st.st_mode & 07777, 0);
      // The times come from the fstat() made before the file was read, so reading it does not
      // alter the access time that is passed on. one.keep_mtime was cleared above because they are
      // set here.
      if (c.keep_mtime) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        utimensat(AT_FDCWD, e.out.c_str(), times, 0);
      }
    }
  } else if (copy && !c.dry_run && fd >= 0 && plan.action != file_action::failed &&
             S_ISREG(st.st_mode)) {
    // A copy of the folder is whole: what is left as it is is copied as it is.
    std::string why;
    // This covers files already in the target, left alone or skipped. Links and hidden folders
    // returned earlier and are not in the copy, and a failed file is not copied either.
    if (!make_folders(parent_of(e.out), why) || !copy_file(fd, e.out, c.force, why)) {
      say("cannot copy " + printable(e.path) + " to " + printable(e.out) + ": " + why);
      plan.action = file_action::failed;
      plan.reason = "not copied";
      status = std::max(status, VC_EXIT_ERROR);
    } else {
      fchmodat(AT_FDCWD, e.out.c_str(), st.st_mode & 07777, 0);
      if (c.keep_mtime) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        utimensat(AT_FDCWD, e.out.c_str(), times, 0);
      }
    }
  }
  // Catches the failures that set only the action, such as a file that did not open or a trial
  // that did not convert, so that each failed row also shows in the exit status.
  if (plan.action == file_action::failed) status = std::max(status, VC_EXIT_ERROR);
  if (fd >= 0) close(fd);
  return r;
}

}  // namespace

bool walks_tree(const command_line& c) {
  // Several files in place with -f auto come here even without -r, since each needs a guess of its
  // own; a single one does not.
  return c.recursive || c.dry_run || c.hidden ||
         (c.in_place && c.from == "auto" && c.files.size() > 1);
}

file_plan plan_file(const command_line& c, const prefix& p) {
  file_plan plan;
  plan.whole = p.whole;
  const std::uint8_t* bytes = p.bytes.data();
  const std::size_t n = p.bytes.size();
  // Tested first, as an empty file gives nothing to guess from.
  if (n == 0) {
    plan.reason = "empty";
    return plan;
  }
  const bool auto_from = c.from == "auto";
  vuk_guess_result g{};
  if (auto_from) g = guess_prefix(p, c.guess_short);
  const std::string guessed = g.name;
  const bool utf16 = guessed.starts_with("UTF-16");
  if (!utf16) {
    if (const void* nul = std::memchr(bytes, 0, n)) {
      plan.reason = "binary: a NUL byte at byte " +
                    std::to_string(static_cast<const std::uint8_t*>(nul) - bytes);
      return plan;
    }
  }
  if (auto_from) {
    plan.code_set = guessed.empty() ? "-" : guessed;
    char confidence[16];
    std::snprintf(confidence, sizeof confidence, "%.2f", g.confidence);
    plan.confidence = confidence;
    // No action is set on this return or the next, so the entry keeps the default one of
    // file_plan; code_set and confidence are already filled in for the row.
    if (!g.decided) {
      plan.reason = "no guess: " + std::string(g.evidence);
      return plan;
    }
    if (!g.convertible) {
      // A name that does not convert: its line ends are told as it is read.
      plan.line_ends = line_ends_of(bytes, n, p.whole, g.name);
      plan.bom = utf16 ? "yes" : "-";
      plan.reason = g.evidence;
      return plan;
    }
    // ASCII is a subset of UTF-8, so the file is read as UTF-8, and bytes above 0x7F past the
    // guessed part can still convert. With the target UTF-8 this makes an ASCII file "in target",
    // while its code set column still says ASCII.
    plan.from = guessed == "ASCII" ? "UTF-8" : guessed;
  } else {
    plan.from = c.from;
    plan.code_set = canonical_name(c.from);
  }
  plan.line_ends = line_ends_of(bytes, n, p.whole, plan.from.c_str());
  const bool bom = is_utf8(plan.from) && n >= 3 && std::memcmp(bytes, UTF8_BOM, 3) == 0;
  // UTF-16's mark tells its byte order, and is read as glibc reads it.
  const bool utf16_mark =
      utf16_form(plan.from) == "UTF-16" && n >= 2 &&
      ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
  plan.bom = bom || utf16_mark ? "yes" : "no";
  plan.action = file_action::convert;
  if (same_code_set(plan.from, c.to)) {
    // Nothing to convert, unless --eol asks for other line ends than the file has. A file with
    // "none" has no line end to change. For example, a UTF-8 file with LF, the target UTF-8 and
    // "crlf" becomes a conversion of its line ends only.
    plan.action = file_action::in_target;
    const std::string ends = c.eol ? upper(*c.eol) : "";
    if (c.eol && plan.line_ends != "none" && plan.line_ends != ends) {
      plan.action = file_action::convert;
      plan.reason = "its line ends only";
    }
    // Added after any reason given above, as in "its line ends only; its byte order mark kept".
    if (bom)
      plan.reason += std::string(plan.reason.empty() ? "" : "; ") + "its byte order mark kept";
  } else if (bom) {
    plan.reason = "its byte order mark is not written: " + canonical_name(c.to) + " has none";
  }
  return plan;
}

// The command line is taken by value because the checks below change it, starting with the default
// of -f auto.
int convert_tree(command_line c, const std::function<int(command_line&)>& convert_file) {
  try {
    apply_iconv_habits(c);
    refuse_unused_guess_options(c);
    if (c.eol) parse_line_end(*c.eol);
    if (c.from.empty()) c.from = "auto";
    // Reached without -r only through --dry-run, --hidden or several files in place; the last of
    // these passes this test, so the message needs to name just the first two.
    if (!c.recursive && !(c.in_place && c.from == "auto"))
      throw usage_error(std::string(c.dry_run ? "--dry-run" : "--hidden") +
                        " applies to -r, and to --in-place -f auto");
    // The two sides are equal when both destinations are given or neither is, so one test catches
    // both mistakes and in_place tells which it was.
    if (c.in_place == (c.output != "-"))
      throw usage_error(c.in_place ? "--in-place and -o exclude each other"
                                   : "-r needs --in-place, or -o FOLDER for a converted copy");
    if (c.files.empty() || std::find(c.files.begin(), c.files.end(), "-") != c.files.end())
      throw usage_error("-r converts files and folders, and standard input is none");
    if (c.report)
      throw usage_error("--report takes one file's characters, and -r converts many; convert "
                        "the files whose characters you want listed one at a time");
    refuse_inapplicable(c);
    // Every option checked once, before anything is read: a conversion from UTF-8 opened.
    command_line probe = for_one(c, "UTF-8", "-");
    probe.in_place = probe.keep_mtime = false;
    probe.output = "-";
    check_and_resolve(probe);
    // Opened and closed at once: a target or policy that the library does not take is refused
    // here, once, and not again for each file. A source set named with -f is tried the same way
    // below.
    vuk_close(open_conversion(probe, make_options(probe)));
    if (c.from != "auto")
      vuk_close(open_conversion(for_one(probe, c.from, "-"), make_options(probe)));
  } catch (const usage_error& e) {
    say(e.what());
    return VC_EXIT_USAGE;
  }
  int status = 0;
  const bool copy = c.output != "-";
  // Resolved before the folder is made, which is why resolved() can handle a path whose last part
  // does not exist yet.
  const std::string out_real = copy ? resolved(c.output) : "";
  std::vector<tree_entry> entries;
  std::vector<std::string> bases;
  for (const std::string& name : c.files) {
    struct stat st {};
    // stat() follows links, so a link named on the command line stands for its target. A missing
    // input is told and passed over, but the status stays raised to the end.
    if (stat(name.c_str(), &st) != 0) {
      say("cannot open input file " + printable(name) + ": " + std::strerror(errno));
      status = VC_EXIT_USAGE;
      continue;
    }
    // With one input its copy is the output folder; with several, each is a folder in it.
    const std::string out = !copy ? ""
                            : c.files.size() == 1 && S_ISDIR(st.st_mode)
                                ? c.output
                                : join(c.output, base_name(name));
    if (copy && c.files.size() > 1) {
      const std::string base = base_name(name);
      // "a/src" and "b/src" would both go to "src" in the output folder and mix or overwrite each
      // other's files, so the run ends before anything is written.
      if (std::find(bases.begin(), bases.end(), base) != bases.end()) {
        say("two inputs are named " + printable(base) + ", and each would be copied to " +
            printable(out));
        return VC_EXIT_USAGE;
      }
      bases.push_back(base);
    }
    if (S_ISDIR(st.st_mode)) {
      if (!c.recursive) {
        say(printable(name) + " is a folder; -r converts the files under it");
        return VC_EXIT_USAGE;
      }
      // Tested both ways on resolved paths, so links and ".." do not hide an overlap: copies
      // written into the input would mix with its files, and an output folder around the input
      // could have its originals overwritten.
      if (copy && (inside(out_real, resolved(name)) || inside(resolved(name), out_real))) {
        say("the output folder " + printable(c.output) + " and the input folder " +
            printable(name) + " overlap");
        return VC_EXIT_USAGE;
      }
      walk(name, out, c.hidden, entries);
    } else {
      entries.push_back({name,
                         out,
                         true,
                         S_ISREG(st.st_mode) ? tree_entry::kind::file : tree_entry::kind::other,
                         {}});
    }
  }
  // Made only after every input has passed, so a refused run leaves no new folder behind.
  if (copy && !c.dry_run) {
    std::string why;
    if (!make_folders(c.output, why)) {
      say(why);
      return VC_EXIT_USAGE;
    }
  }

  tally converted, in_target, left_alone, failed;
  std::uint64_t links = 0, hidden_folders = 0;
  std::printf("%-10s  %-9s  %-4s  %-5s  %-3s  %s\n", "action", "code set", "conf", "ends", "bom",
              c.dry_run ? "file (dry run: nothing is written)" : "file");
  // Called on this thread alone, in the order of the entries, with or without -j; that is why the
  // tallies and status need no lock. The messages kept from a worker are written just before the
  // row they belong to.
  const auto tell = [&](const tree_entry& e, const entry_result& r) {
    if (!r.said.empty()) std::fputs(r.said.c_str(), stderr);
    status = std::max(status, r.status);
    switch (r.plan.action) {
    case file_action::convert:
      converted.add(r.size);
      break;
    case file_action::in_target:
      in_target.add(r.size);
      break;
    case file_action::failed:
      failed.add(r.size);
      break;
    case file_action::left_alone:
      left_alone.add(r.size);
      break;
    default:
      ++(e.type == tree_entry::kind::link ? links : hidden_folders);
    }
    print_row(r.plan, e.path, c.dry_run);
  };
  // No more threads than entries; with no entries or one job this falls to the plain loop, where
  // messages are said directly.
  const std::size_t threads = std::min<std::size_t>(c.jobs, entries.size());
  if (threads <= 1) {
    for (std::size_t i = 0; i < entries.size(); ++i)
      tell(entries[i], process_entry(c, entries[i], i + 1 < entries.size(), convert_file));
  } else {
    // -j: the files spread over threads, each converted on one, and told in their order. The
    // folders of a copy are made first, here, so that no thread makes one.
    command_line on_threads = c;
    on_threads.jobs = 1;
    on_threads.on_a_thread = true;
    // The reason is dropped on purpose: process_entry() tries the same path again, finds it there
    // or fails with the reason, and tells it with the file.
    for (const tree_entry& e : entries) {
      std::string why;
      if (copy && !c.dry_run && e.type == tree_entry::kind::file)
        make_folders(parent_of(e.out), why);  // a failure is told with the file
    }
    // Sized once and never grown, so a slot stays where it is while workers fill others. An empty
    // slot means that its entry is not done.
    std::vector<std::optional<entry_result>> results(entries.size());
    std::mutex lock;
    std::condition_variable ready;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        // fetch_add() hands each index to one worker, so no entry is done twice; a worker ends
        // when it draws an index past the last.
        for (std::size_t i; (i = next.fetch_add(1)) < entries.size();) {
          std::string said;
          entry_result r;
          {
            // The inner block ends the keeping of messages before the string is moved into the
            // result.
            kept_messages keep(said);
            r = process_entry(on_threads, entries[i], true, convert_file);
          }
          r.said = std::move(said);
          const std::lock_guard hold(lock);
          results[i] = std::move(r);
          // Waking one is enough, as only the thread that prints ever waits.
          ready.notify_one();
        }
      });
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::unique_lock hold(lock);
      // A wake-up may be for another entry, so the slot itself is tested: if entry 3 is done
      // before entry 0, its result stays in its slot until the first three are told.
      ready.wait(hold, [&] { return results[i].has_value(); });
      entry_result r = std::move(*results[i]);
      // Released before printing, so that a slow terminal does not hold up workers with results to
      // store.
      hold.unlock();
      tell(entries[i], r);
    }
    // All results are told by now, so the workers have nothing left but to draw an index past the
    // end; they must be joined before the variables they refer to go away.
    for (std::thread& w : workers) w.join();
  }
  std::string summary = std::string(c.dry_run ? "would be: " : "") +
                        counted(converted, "converted") + ", " +
                        counted(in_target, "already in the target") + ", " +
                        counted(left_alone, "left alone") + ", " + counted(failed, "failed");
  if (links != 0)
    summary += "; " + std::to_string(links) + (links == 1 ? " symbolic link" : " symbolic links") +
               " not followed";
  if (hidden_folders != 0)
    summary += "; " + std::to_string(hidden_folders) +
               (hidden_folders == 1 ? " hidden folder" : " hidden folders") + " skipped";
  std::printf("%s\n", summary.c_str());
  // ferror() also remembers a failure of an earlier row, so a table cut short, on a full disk for
  // example, ends with an error status even if the last flush succeeds.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    say(std::string("write error on standard output: ") + std::strerror(errno));
    status = std::max(status, VC_EXIT_ERROR);
  }
  return status;
}

}  // namespace vuk::cli
