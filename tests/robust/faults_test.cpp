// Runs that meet a fault of their surroundings rather than of their input:
// an address-space limit, threads that cannot start, a full disk or a file
// size limit, a console that goes away, another run in the same folder, a
// solve that does not converge, a coefficient store too small for the near
// field.  Each must end promptly with the program's own message
// and status, leave no result that passes for the run's, and say on standard
// error what the program knows.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/run_model.hpp"
#include "support/product.hpp"
#include "support/sanitizers.hpp"

namespace tarnwick {
namespace {

using testing::read_file;
using testing::write_file;

using testing::sanitized;

// The runs here end within seconds; one that has not ended after this long
// hangs, and the harness ends it (status `hung`) instead of waiting forever.
constexpr int patience_seconds = 300;
constexpr int hung = -2;

struct Ending {
  int status = -1;  // -1: ended by a signal; hung: did not end
  std::string console, err;
};

// Runs the program in `dir`: the shell words `setup` first (limits, signal
// dispositions), then the program with the environment changes `env` (words
// for env(1)) under the command `wrapper` (a loader, a checker), if any.
Ending run_in(const std::string& dir, const std::string& setup, const std::string& env,
              const std::string& wrapper = "") {
  const std::string cmd = "cd '" + dir + "' && " + setup + " timeout -k 10 " + std::to_string(patience_seconds) +
                          " env " + env + " " + wrapper + " '" TARNWICK_EXE "' >console.txt 2>stderr.txt";
  const int rc = std::system(cmd.c_str());
  Ending r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  if (r.status == 124 || r.status == 137) r.status = hung;  // timeout's own statuses
  r.console = read_file(dir + "/console.txt");
  r.err = read_file(dir + "/stderr.txt");
  return r;
}

// A scratch folder holding the two input files; removed with the object.
struct Folder {
  std::string dir;
  Folder(const std::string& fmm, const std::string& dat) : dir(testing::scratch_dir("faults")) {
    write_file(dir + "/input.fmm", fmm);
    write_file(dir + "/input.dat", dat);
  }
  ~Folder() { std::filesystem::remove_all(dir); }
  std::string file(const char* name) const { return dir + "/" + name; }
};

std::string example_file(const char* name) {
  return read_file(std::string(TARNWICK_SOURCE_DIR) + "/examples/sphere/" + name);
}

// The example's "input.fmm" with its ireuse.
std::string example_fmm(int ireuse) {
  std::string text = example_file("input.fmm");
  const std::string at = "100 100000 100000 50 1 ";
  const std::size_t pos = text.find(at);
  EXPECT_NE(pos, std::string::npos);
  return text.replace(pos, at.size(), "100 100000 100000 50 " + std::to_string(ireuse) + " ");
}

TEST(Faults, AnAddressSpaceLimitEndsPromptlyWithTheProgramsOwnMessage) {
  // Under such limits the BLAS's own threads, started at load, used to retry
  // their allocations forever while the exit waited for them: the run printed
  // its message and never ended.  The limits and thread counts of the
  // reservation cases are ones that hung.
  if (sanitized) GTEST_SKIP() << "an address-space limit cannot be combined with the sanitizers";
  const std::string reservation =
      "tarnwick: cannot allocate work pool (1444613664 bytes): out of memory; ireuse 0 in file input.fmm lowers the "
      "reservation by 1438854400 bytes (the coefficient store)\n";
  const std::string no_threads =
      "tarnwick: cannot start the run's 2 threads: the system refuses more threads or memory for their stacks; a "
      "lower OMP_NUM_THREADS (or OMP_STACKSIZE) needs less\n";
  struct Case {
    const char* what;
    int threads;
    long limit_mb;
    int ireuse;
    const char* env;  // further environment
    int status;
    std::string err_tail;
  };
  const Case cases[] = {
      {"the store's reservation, 2 threads", 2, 150, 1, "", 2, reservation},
      {"the store's reservation, 4 threads", 4, 300, 1, "", 2, reservation},
      {"the store's reservation, 8 threads", 8, 500, 1, "", 2, reservation},
      {"ireuse 0 under the same limit", 2, 300, 0, "", 0, ""},
      // Each thread's stack alone exceeds the limit.
      {"threads that cannot get their stacks", 2, 2000, 0, "OMP_STACKSIZE=4G", 2, no_threads},
  };
  const std::string dat = example_file("input.dat");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Folder f(example_fmm(c.ireuse), dat);
    const Ending r = run_in(f.dir, "ulimit -v " + std::to_string(c.limit_mb * 1024) + " &&",
                            "OMP_NUM_THREADS=" + std::to_string(c.threads) + " " + c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.err.ends_with(c.err_tail)) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
    }
  }
}

// The sphere of 320 triangles with its potential given: "output.dat" takes
// 16397 bytes, "output.plt" about 32000 and "output.log" about 2300.
testing::Model small_sphere() {
  const testing::Mesh mesh = testing::icosphere(2, 0.5);
  const auto ex = testing::exact_values(mesh, testing::point_potential({1, 0.75, 0.5}));
  return testing::harmonic_model(mesh, ex, [](const testing::P3&) { return true; }, 1, 0);
}

TEST(Faults, AFailedWriteEndsTheRunAndLeavesNoResultThatPassesForIt) {
  // Each folder holds an earlier run's results, which must be gone whatever
  // happens; a result file cut short is emptied, and the log (where it can
  // still be written) ends with the line standard error shows.  A full disk
  // is /dev/full in a result file's place; a file cut short, a size limit on
  // the files the run writes.
  const std::string full = "cannot write: No space left on device";
  const std::string big = "cannot write: File too large";
  struct Case {
    const char* what;
    const char* to_dev_full;  // file linked to /dev/full, or ""
    long max_bytes;           // limit on every file's size, or 0
    std::string fmm;
    int status;
    std::string err;
    bool log_ends_with_err;  // else the log is not looked at
    bool dat_complete;       // else empty
    bool before_solve;       // noticed before the solve starts
  };
  testing::Params params;
  params.p = 8;
  testing::Params nout9 = params;
  nout9.nout = 9;
  const std::string fmm = testing::input_fmm_text(params);
  const Case cases[] = {
      {"a disk full from the start", "output.log", 0, fmm, 2, "\"output.log\": " + full, false, false, true},
      {"the log cut short", "", 1000, fmm, 2, "\"output.log\": " + big, false, false, true},
      {"output.dat on a full disk", "output.dat", 0, fmm, 2, "\"output.dat\": " + full, true, false, false},
      {"output.dat cut short", "", 8000, fmm, 2, "\"output.dat\": " + big, true, false, false},
      {"output.plt cut short", "", 24000, fmm, 2, "\"output.plt\": " + big, true, true, false},
      {"a refused input", "", 0, testing::input_fmm_text(nout9), 1, "", false, false, true},
  };
  const std::string earlier = "an earlier run's results\n";
  const testing::Model model = small_sphere();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Folder f(c.fmm, testing::input_dat_text(model));
    write_file(f.file("output.dat"), earlier);
    write_file(f.file("output.plt"), earlier);
    if (*c.to_dev_full) {
      std::filesystem::remove(f.file(c.to_dev_full));
      std::filesystem::create_symlink("/dev/full", f.file(c.to_dev_full));
    }
    // The signal that announces a write beyond the size limit is left as
    // shells leave it: the program must turn it into a failed write itself.
    const std::string wrapper = c.max_bytes > 0 ? "prlimit --fsize=" + std::to_string(c.max_bytes) : "";
    const Ending r = run_in(f.dir, "", "OMP_NUM_THREADS=1", wrapper);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string line = c.err.empty() ? "" : "tarnwick: error in file " + c.err;
    if (c.status == 2) {
      EXPECT_EQ(r.err, line + "\n");
    }
    EXPECT_EQ(r.console.find("Calculating right-hand side") == std::string::npos, c.before_solve);
    if (c.log_ends_with_err) {
      EXPECT_TRUE(read_file(f.file("output.log")).ends_with("\n" + line + "\n"));
    }
    // Reading /dev/full never ends: a file linked to it is not read.
    if (std::string(c.to_dev_full) != "output.dat") {
      const std::string dat = read_file(f.file("output.dat"));
      if (c.dat_complete) {
        EXPECT_EQ(std::count(dat.begin(), dat.end(), '\n'), 2 + model.mesh.nelem());
      } else {
        EXPECT_EQ(dat, "");
      }
    }
    if (std::string(c.to_dev_full) != "output.plt") {
      EXPECT_EQ(read_file(f.file("output.plt")), "");
    }
  }
}

// The console or log text without the two times, which differ per run.
std::string without_times(std::string text) {
  for (const std::string head : {"  CPU for computing the b vector =", " Total CPU time, wall-clock time used ="}) {
    const std::size_t at = text.find(head);
    if (at != std::string::npos) text.erase(at + head.size(), text.find('\n', at) - at - head.size());
  }
  return text;
}

// Runs a shell command whose standard output is a pipe that nobody reads
// any more.
void system_with_reader_gone(const std::string& cmd) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  std::fflush(stdout);
  const int saved = dup(1);
  dup2(ends[1], 1);
  close(ends[1]);
  (void)std::system(cmd.c_str());
  dup2(saved, 1);
  close(saved);
}

TEST(Faults, AConsoleThatGoesAwayLeavesTheRunAndItsFilesWhole) {
  // `tarnwick | head -n 1`: once the reader has ended, every console line
  // fails (and is signalled).  The run goes on unchanged: the same files as
  // with a console, status 0, and nothing more on standard error.
  const std::string fmm = testing::input_fmm_text({.p = 8}), dat = testing::input_dat_text(small_sphere());
  const Folder ref(fmm, dat);
  ASSERT_EQ(run_in(ref.dir, "", "OMP_NUM_THREADS=1").status, 0);
  const std::string console = read_file(ref.file("console.txt"));
  struct Case {
    const char* what;
    bool reader_gone_at_start;
    const char* console;  // where the shell sends the console
    std::string shown;    // what reaches it
  };
  const Case cases[] = {
      {"a reader that has ended before the run starts", true, "", ""},
      {"a reader that ends after the first line", false, "| head -n 1 >console.txt",
       console.substr(0, console.find('\n') + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Folder f(fmm, dat);
    const std::string cmd = "cd '" + f.dir + "' && { OMP_NUM_THREADS=1 '" TARNWICK_EXE
                            "' 2>stderr.txt; echo $? >status.txt; } " + c.console;
    if (c.reader_gone_at_start) {
      system_with_reader_gone(cmd);
    } else {
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      EXPECT_EQ(read_file(f.file("console.txt")), c.shown);
    }
    EXPECT_EQ(read_file(f.file("status.txt")), "0\n");
    EXPECT_EQ(read_file(f.file("stderr.txt")), "");
    EXPECT_EQ(without_times(read_file(f.file("output.log"))), without_times(read_file(ref.file("output.log"))));
    EXPECT_TRUE(read_file(f.file("output.dat")) == read_file(ref.file("output.dat")));
    EXPECT_TRUE(read_file(f.file("output.plt")) == read_file(ref.file("output.plt")));
  }
}

TEST(Faults, AResultFileThatIsAPipeWhoseReaderEndsIsAFailedWrite) {
  // Unlike the console, a pipe in a result file's place is where the run
  // delivers: its reader ending is a write error, which must end the run at
  // once, not hold it in emptying the file.  The reader takes one byte; the
  // example's 260 kB of results cannot all fit in the pipe's buffer before
  // it has gone.  (Low p and tol: only the size of the results matters.)
  const Folder f(testing::input_fmm_text({.maxl = 50, .p = 4, .nout = 8, .tol = 1e-4}), example_file("input.dat"));
  ASSERT_EQ(mkfifo(f.file("output.dat").c_str(), 0600), 0);
  const Ending r = run_in(f.dir, "(head -c 1 output.dat >/dev/null &);", "");
  const std::string line = "tarnwick: error in file \"output.dat\": cannot write: Broken pipe\n";
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, line);
  EXPECT_TRUE(read_file(f.file("output.log")).ends_with("\n" + line));
}

// The process that holds a lock (flock) on the file at `path`, from the
// kernel's table of locks; 0 when none does.
pid_t lock_holder(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  // The table names a file by its device (major and minor, in hex) and inode:
  // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF".
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::istringstream table(read_file("/proc/locks"));
  for (std::string line; std::getline(table, line);) {
    std::istringstream words(line);
    std::string number, kind, mode, access, locked;
    long pid = 0;
    if (words >> number >> kind >> mode >> access >> pid >> locked && kind == "FLOCK" && locked == file) {
      return static_cast<pid_t>(pid);
    }
  }
  return 0;
}

TEST(Faults, ASecondRunInAFolderThatARunHoldsTouchesNoFile) {
  // The first run is held just after it has taken the folder: its
  // "output.dat" is a FIFO, whose opening waits for a reader.  A second run
  // started meanwhile stops and leaves every file as it is, the earlier plot
  // among them, which the first has not emptied yet.  Once the first has
  // ended, or has been killed, the folder takes a new run.
  const testing::Model model = small_sphere();
  const std::string fmm = testing::input_fmm_text({.p = 8}), dat = testing::input_dat_text(model);
  const std::string earlier = "an earlier run's plot\n";
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "the first run is killed" : "the first run ends");
    const Folder f(fmm, dat);
    write_file(f.file("output.plt"), earlier);
    ASSERT_EQ(mkfifo(f.file("output.dat").c_str(), 0600), 0);
    const std::string first_cmd =
        "cd '" + f.dir + "' && OMP_NUM_THREADS=1 '" TARNWICK_EXE "' >first.txt 2>first-err.txt";
    auto first = std::async(std::launch::async, [&first_cmd] { return std::system(first_cmd.c_str()); });
    pid_t holder = 0;
    for (int wait = 0; wait < 6000 && (holder = lock_holder(f.file("output.log"))) == 0; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(holder, 0) << "the first run never took the folder";
    // (Without the lock the second run would wait at the FIFO as well.)
    if (holder != 0) {
      const Ending second = run_in(f.dir, "", "OMP_NUM_THREADS=1");
      EXPECT_EQ(second.status, 2);
      EXPECT_EQ(second.err,
                "tarnwick: another run is working in this folder (it holds \"output.log\"); this run stops and "
                "leaves the folder's files as they are\n");
      EXPECT_EQ(second.console, "");
      EXPECT_EQ(read_file(f.file("output.log")), "");
      EXPECT_EQ(read_file(f.file("output.plt")), earlier);
    }

    if (killed && holder > 0) kill(holder, SIGKILL);
    // Opened for reading and writing, the FIFO opens at once and lets the
    // first run's opening through whenever it comes; the results fit in the
    // pipe's buffer.
    const int fifo = open(f.file("output.dat").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    const int rc = first.get();
    std::string results;
    char buf[4096];
    for (ssize_t n; (n = read(fifo, buf, sizeof buf)) > 0;) results.append(buf, static_cast<std::size_t>(n));
    close(fifo);
    std::filesystem::remove(f.file("output.dat"));
    if (!killed) {
      EXPECT_EQ(rc, 0) << read_file(f.file("first-err.txt"));
      EXPECT_EQ(std::count(results.begin(), results.end(), '\n'), 2 + model.mesh.nelem());
      EXPECT_NE(read_file(f.file("output.log")).find(" Total CPU time"), std::string::npos);
    }

    const Ending third = run_in(f.dir, "", "OMP_NUM_THREADS=1");
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_FALSE(read_file(f.file("output.plt")).empty());
  }
}

TEST(Faults, AnUnconvergedSolveSaysSoOnStandardError) {
  // The results are written and the status is 0, as always; standard error
  // says what the indicator in the report means.  One step per cycle cannot
  // reach a tolerance near the rounding in 101 cycles; the interior problem
  // with the normal derivative given everywhere fixes its potential only up
  // to a constant (which standard error says first), and one step per cycle
  // stalls on it.
  const testing::Mesh mesh = testing::icosphere(2, 0.5);
  const auto ex = testing::exact_values(mesh, testing::point_potential({1, 0.75, 0.5}));
  struct Case {
    const char* what;
    bool dirichlet;
    int indicator;
    const char* err;
  };
  const Case cases[] = {
      {"restart limit", true, 1,
       "Warning: GMRES ended with error indicator 1: it reached its limit of restarts before the relative residual "
       "fell below tol; the results are written from its last iterate, which has not converged\n"},
      {"stalled", false, 2,
       "Warning: the normal derivative is given on every element of a problem inside a closed surface (its normals "
       "point out of the volume it encloses): that fixes the potential only up to a constant, and the results hold "
       "one such potential, shifted by an arbitrary constant; give the potential on at least one element of each "
       "such surface (for the problem outside a surface, its normals must point into the body)\n"
       "Warning: GMRES ended with error indicator 2: it stalled (the residual no longer decreased) before the "
       "relative residual fell below tol; the results are written from its last iterate, which has not converged\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool dirichlet = c.dirichlet;
    const testing::Model m =
        testing::harmonic_model(mesh, ex, [dirichlet](const testing::P3&) { return dirichlet; }, 1, 0);
    testing::Params q;
    q.p = 8;
    q.mkryl = 1;
    q.tol = 0;  // the solver's own floor
    const testing::RunOutput r = testing::run_program(m, q);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    const std::string line = "  Error indicator from GMRES:           " + std::to_string(c.indicator) + "\n";
    EXPECT_NE(r.console.find(line), std::string::npos);
    EXPECT_NE(r.log.find(line), std::string::npos);
    EXPECT_EQ(static_cast<int>(r.u.size()), mesh.nelem());
  }
}

TEST(Faults, AFullStoreSaysHowMuchOfTheNearFieldItHolds) {
  // The first product of a solve fills the store; when it runs out, every
  // later product forms the rest again.  Standard error says so once, with
  // the share held, and says nothing when everything fits or nothing is to
  // be stored.
  const testing::Mesh mesh = testing::icosphere(3, 0.5);
  const std::vector<int> ibc(mesh.nelem(), 1);
  const std::vector<double> x = testing::random_vector(mesh.nelem(), 7);
  long long needed = 0, held_before = 0;
  for (const int nreuse : {0, 5000, 20000, 60000, -1}) {
    SCOPED_TRACE(nreuse);
    testing::Product prod(mesh, ibc, {.maxl = 20, .p = 8, .ireuse = 1, .nreuse = nreuse});
    ::testing::internal::CaptureStderr();
    prod.apply(x, true);
    prod.apply(x, false);
    const std::string err = ::testing::internal::GetCapturedStderr();
    long long held = 0, of = 0;
    int capacity = 0, percent = 0;
    const int got = std::sscanf(err.c_str(),
                                "Warning: the coefficient store is full: its %d reals hold %lld of the %lld "
                                "near-field coefficients (%d %%), and every product forms the others again in "
                                "closed form\n",
                                &capacity, &held, &of, &percent);
    if (nreuse == 0 || nreuse == -1) {
      EXPECT_EQ(err, "");
      continue;
    }
    ASSERT_EQ(got, 4) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(capacity, nreuse);
    EXPECT_LE(held, nreuse);
    EXPECT_GT(held, held_before);  // a larger store holds more of the same near field
    EXPECT_LT(held, of);
    if (needed == 0) needed = of;
    EXPECT_EQ(of, needed);
    EXPECT_EQ(percent, held * 100 / of);
    held_before = held;
  }
  EXPECT_GT(needed, 60000);
}

// The executable's interpreter (the dynamic loader), from its program headers.
std::string interpreter_of(const std::string& exe) {
  const std::string bytes = read_file(exe);
  Elf64_Ehdr eh{};
  if (bytes.size() < sizeof eh) return "";
  std::memcpy(&eh, bytes.data(), sizeof eh);
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph{};
    const std::size_t at = eh.e_phoff + static_cast<std::size_t>(i) * eh.e_phentsize;
    if (at + sizeof ph > bytes.size()) return "";
    std::memcpy(&ph, bytes.data() + at, sizeof ph);
    if (ph.p_type == PT_INTERP) return std::string(bytes.data() + ph.p_offset);  // NUL-terminated
  }
  return "";
}

TEST(Start, OneStartWithWaitsThatSleepUnlessTheEnvironmentSaysOtherwise) {
  // The thread run time shows the settings it started with: once, since the
  // program starts once, and with a spin count of 0 (waiting threads sleep)
  // unless the environment sets the waiting itself.
  struct Case {
    const char* env;
    const char* spincount;
  };
  const Case cases[] = {
      {"-u OMP_WAIT_POLICY -u GOMP_SPINCOUNT", "'0'"},
      {"-u GOMP_SPINCOUNT OMP_WAIT_POLICY=active", "'30000000000'"},
      {"-u OMP_WAIT_POLICY GOMP_SPINCOUNT=1000", "'1000'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    const Folder f(testing::input_fmm_text({}), testing::input_dat_text(small_sphere()));
    const Ending r = run_in(f.dir, "", std::string(c.env) + " OMP_NUM_THREADS=2 OMP_DISPLAY_ENV=verbose");
    EXPECT_EQ(r.status, 0) << r.err;
    std::size_t starts = 0;
    for (std::size_t at = 0; (at = r.err.find("OPENMP DISPLAY ENVIRONMENT BEGIN", at)) != std::string::npos; ++at) {
      ++starts;
    }
    EXPECT_EQ(starts, 1u) << r.err;
    EXPECT_NE(r.err.find(std::string("  GOMP_SPINCOUNT = ") + c.spincount + "\n"), std::string::npos) << r.err;
  }
}

TEST(Start, ThroughTheDynamicLoaderOrUnderValgrindTheRunIsTheSame) {
  // Wrappers and noexec mounts start the program through its dynamic loader,
  // debuggers and checkers under their own control: the run must not depend
  // on being started as itself.  The environment leaves the waiting to the
  // program, as a user's does: where it sets it, as the suite's does, there
  // is nothing for the program to arrange before it starts.
  const std::string loader = interpreter_of(TARNWICK_EXE);
  ASSERT_FALSE(loader.empty());
  std::vector<std::pair<std::string, std::string>> starts = {{"normal", ""}, {"dynamic loader", loader}};
  if (!sanitized && std::system("command -v valgrind >/dev/null 2>&1") == 0) {
    starts.emplace_back("valgrind", "valgrind -q");
  }
  const std::string fmm = testing::input_fmm_text({}), dat = testing::input_dat_text(small_sphere());
  std::string console, log, out, plt;
  for (const auto& [what, wrapper] : starts) {
    SCOPED_TRACE(what);
    const Folder f(fmm, dat);
    const Ending r = run_in(f.dir, "", "-u OMP_WAIT_POLICY -u GOMP_SPINCOUNT OMP_NUM_THREADS=1", wrapper);
    ASSERT_EQ(r.status, 0) << r.err;
    if (what == "normal") {
      console = without_times(r.console);
      log = without_times(read_file(f.file("output.log")));
      out = read_file(f.file("output.dat"));
      plt = read_file(f.file("output.plt"));
      EXPECT_FALSE(plt.empty());
      continue;
    }
    EXPECT_EQ(without_times(r.console), console);
    EXPECT_EQ(without_times(read_file(f.file("output.log"))), log);
    EXPECT_TRUE(read_file(f.file("output.dat")) == out);
    EXPECT_TRUE(read_file(f.file("output.plt")) == plt);
  }
}

}  // namespace
}  // namespace tarnwick
