// The whole editor driven by an arbitrary key stream on a small game directory: the three
// files are made afresh for each input (those the last input changed) in a temporary
// directory, the menu runs on the keys the input gives and then on keys that leave every
// screen. Checked: no crash, every write is one whole record inside the file, the files
// keep their lengths and differ only inside records that were written, and the save stack
// is empty when the menu ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/members.h"
#include "data/sysio.h"
#include "editor/qeledit.h"
#include "screen/scr.h"

namespace {

struct GameFile {
    const char *path;  // below the temporary directory
    size_t recsize;
    std::vector<unsigned char> bytes;  // what it holds before each run
    std::vector<bool> written;         // records written during the run
    bool dirty = true;                 // to be made afresh before the next run
};

GameFile g_files[3] = {
    {"player/users.dat", USER_RECSIZE, {}, {}},
    {"player/items.dun", ITEMS_RECSIZE, {}, {}},
    {"player/bank.dat", BANK_RECSIZE, {}, {}},
};

void Fail(const char *what) {
    std::fprintf(stderr, "editor fuzz: %s\n", what);
    std::abort();
}

// Bytes that look like a record without making sense: a fixed pseudo-random fill.
void FillBytes(std::vector<unsigned char> &v, size_t n, uint32_t seed) {
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        v.push_back(static_cast<unsigned char>(seed >> 16));
    }
}

void PutText(std::vector<unsigned char> &v, size_t off, const char *text) {
    std::memcpy(v.data() + off, text, std::strlen(text) + 1);
}

// Enough players, owners and accounts for more than two pages of each list and for the
// sorts that order only what is shown (more than 32 entries): the fourth player has a name
// with no NUL, the last player no account, and each file ends in a partial record that
// must never be touched.
constexpr int kPlayers = 40;

void MakeFixture() {
    std::vector<unsigned char> &u = g_files[0].bytes;
    for (int i = 0; i < kPlayers; i++) {
        const size_t at = u.size();
        FillBytes(u, USER_RECSIZE, 11 + i);
        u[at] = static_cast<unsigned char>(i);  // npc_nr: its own index
        u[at + 1] = 0;
        char name[16];
        std::snprintf(name, sizeof name, "Player%d", i);
        if (i != 3) PutText(u, at + 2, name);
        if (i % 2 == 0) PutText(u, at + 27, "the Bold");
        u[at + 93] = static_cast<unsigned char>(i % 5);  // class
    }
    FillBytes(u, 20, 99);

    std::vector<unsigned char> &it = g_files[1].bytes;
    for (int i = 0; i < kPlayers; i++) {
        const size_t at = it.size();
        FillBytes(it, ITEMS_RECSIZE, 21 + i);
        char name[16];
        std::snprintf(name, sizeof name, "Owner%d", i);
        PutText(it, at, name);
        for (int s = 0; s < 3; s++) PutText(it, at + SLOT_BASE + s * SLOT_SIZE + 2, "a sword");
    }
    FillBytes(it, 7, 98);

    std::vector<unsigned char> &b = g_files[2].bytes;
    FillBytes(b, (kPlayers - 1) * BANK_RECSIZE, 31);
    FillBytes(b, 5, 97);
    for (GameFile &f : g_files) f.written.assign(f.bytes.size() / f.recsize, false);
}

void WriteFile(const GameFile &f) {
    const int fd = ::open(f.path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 ||
        ::write(fd, f.bytes.data(), f.bytes.size()) != static_cast<ssize_t>(f.bytes.size()))
        Fail("cannot write the fixture");
    ::close(fd);
}

// Reads a whole file into v, whose room is kept from one input to the next: the three
// files are read after every input.
void ReadFile(const char *path, std::vector<unsigned char> &v) {
    const int fd = ::open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) Fail("fixture file gone");
    // One byte more than the file holds tells a file that grew since.
    v.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    ssize_t n;
    while (got < v.size() &&
           (n = ::pread(fd, v.data() + got, v.size() - got, static_cast<off_t>(got))) > 0)
        got += static_cast<size_t>(n);
    v.resize(got);
    ::close(fd);
}

// Which fixture file a descriptor has open.
GameFile *FileOf(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return nullptr;
    target[n] = '\0';
    const std::string t = target;
    for (GameFile &f : g_files) {
        const std::string name = f.path;
        if (t.size() >= name.size() && t.compare(t.size() - name.size(), name.size(), name) == 0)
            return &f;
    }
    return nullptr;
}

char g_dir[64];  // the temporary game directory, the journal's folder below it

// Whether fd is open on the journal's note of its next id, which goes through the same
// calls as the game files.
bool OfJournal(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    const std::string state = std::string(g_dir) + "/state/";
    return std::strncmp(target, state.c_str(), state.size()) == 0;
}

ssize_t CheckedPwrite(int fd, const void *buf, size_t n, off_t off) {
    if (OfJournal(fd)) return ::pwrite(fd, buf, n, off);
    GameFile *f = FileOf(fd);
    if (f == nullptr) Fail("a write to a file that is not a game file");
    if (n != f->recsize || off < 0 || static_cast<size_t>(off) % f->recsize != 0)
        Fail("a write that is not one whole record");
    const size_t k = static_cast<size_t>(off) / f->recsize;
    if (k >= f->written.size()) Fail("a write past the last whole record");
    f->written[k] = true;
    return ::pwrite(fd, buf, n, off);
}

// A store of the save's write into its mapping: a piece of one record or of a run, never
// past the last whole record.
void CheckedStore(int fd, void *dst, const void *src, size_t n, off_t off) {
    GameFile *f = FileOf(fd);
    if (f == nullptr) Fail("a write to a file that is not a game file");
    if (off < 0 || n == 0 || static_cast<size_t>(off) + n > f->written.size() * f->recsize)
        Fail("a write past the last whole record");
    for (size_t k = static_cast<size_t>(off) / f->recsize;
         k * f->recsize < static_cast<size_t>(off) + n; k++)
        f->written[k] = true;
    std::memcpy(dst, src, n);
}

ssize_t RealPread(int fd, void *buf, size_t n, off_t off) { return ::pread(fd, buf, n, off); }
int NoSync(int) { return 0; }  // the files are thrown away; flushing them only costs time
int FstatSize(int fd, int64_t *size) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    *size = st.st_size;
    return 0;
}
constexpr SysIo kIo = {RealPread, CheckedPwrite, NoSync, FstatSize, nullptr, nullptr, CheckedStore};

// Keys of the run: input bytes below 32 pick one of these, other bytes are typed
// characters (scan code 0).
constexpr int kKeys[32] = {
    KEY_UP,   KEY_DOWN,  KEY_ENTER, KEY_ESC,   KEY_LEFT, KEY_RIGHT, KEY_BACKSPACE, KEY_UP,
    KEY_DOWN, KEY_ENTER, KEY_DOWN,  KEY_ENTER, 0x4700,   0x4F00,    0x4900,        0x5100,
    0x5300,   0x5200,    0x3B00,    0x0F09,    0x2308,   0x320D,    0x240A,        0x1071,
    0x1051,   0x1970,    0x1769,    0x3062,    0x2D00,   0x0300,    0x1C00,        KEY_DOWN,
};

// Leaves any screen whatever question is open: Esc ends a line input (or answers No), Y
// answers a question (leave without saving, save without the journal), Q leaves forms,
// lists and the menu, Enter chooses in a picker (which Q cannot leave), and a message
// takes any key.
constexpr int kLeave[] = {KEY_ESC, 'y', 'q', 'y', 'q', 'y', 'q', 'q', 'q', KEY_ENTER};
constexpr int kLeaveRounds = 40;

const uint8_t *g_data;
size_t g_size, g_pos;
int g_leave;

void Fill(bool wait) {
    if (!wait) return;  // nothing is ever typed ahead
    if (g_pos < g_size) {
        const uint8_t b = g_data[g_pos++];
        KbdPut(b < 32 ? kKeys[b] : b);
        return;
    }
    const int n = static_cast<int>(sizeof kLeave / sizeof kLeave[0]);
    if (g_leave >= n * kLeaveRounds) Fail("the editor cannot be left with Esc, Q and Enter");
    KbdPut(kLeave[g_leave++ % n]);
}

void NoDelay(int) {}

// The editor journals its saves below the temporary directory, never into the user's
// journal; the journal is emptied before every input.
char g_journal[128];

void RemoveJournal() {
    const std::string state = std::string(g_dir) + "/state";
    ::unlink(g_journal);
    ::rmdir((state + "/qeleditor").c_str());
    ::rmdir(state.c_str());
}

void RemoveDir() {
    for (const GameFile &f : g_files) ::unlink(f.path);
    RemoveJournal();
    ::rmdir("player");
    if (::chdir("/") == 0) ::rmdir(g_dir);
}

bool Setup() {
    // Memory-backed when there is such a place: the files are rewritten for every input.
    std::snprintf(g_dir, sizeof g_dir, "%s/qel-fuzz-editor-XXXXXX",
                  ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    if (::mkdtemp(g_dir) == nullptr || ::chdir(g_dir) != 0 || ::mkdir("player", 0755) != 0)
        Fail("cannot make the temporary game directory");
    std::snprintf(g_journal, sizeof g_journal, "%s/state", g_dir);
    ::setenv("XDG_STATE_HOME", g_journal, 1);
    std::snprintf(g_journal, sizeof g_journal, "%s/state/qeleditor/journal.jsonl", g_dir);
    std::atexit(RemoveDir);
    MakeFixture();
    KbdSetFill(Fill);
    ScrSetDelay(NoDelay);
    SysSetIo(&kIo);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = Setup();
    (void)ready;
    // Only a file that the last run changed is written again.
    for (GameFile &f : g_files) {
        if (f.dirty) WriteFile(f);
        f.dirty = false;
        f.written.assign(f.written.size(), false);
    }
    ::unlink(g_journal);
    g_data = data;
    g_size = size;
    g_pos = 0;
    g_leave = 0;
    KbdFlush();
    if (ScrDepth() != 0) Fail("save stack not empty before the run");

    if (RunMenu() != 0) Fail("the menu ended with a code other than 0");
    if (ScrDepth() != 0) Fail("save stack not empty when the menu ended");

    for (GameFile &f : g_files) {
        static std::vector<unsigned char> now;
        ReadFile(f.path, now);
        if (now.size() != f.bytes.size()) Fail("a file changed its length");
        f.dirty = now != f.bytes;
        if (!f.dirty) continue;
        const size_t whole = f.written.size() * f.recsize;
        for (size_t k = 0; k < f.written.size(); k++)
            if (!f.written[k] && std::memcmp(now.data() + k * f.recsize,
                                             f.bytes.data() + k * f.recsize, f.recsize) != 0)
                Fail("a record that was never written changed");
        if (std::memcmp(now.data() + whole, f.bytes.data() + whole, now.size() - whole) != 0)
            Fail("the partial record at the end changed");
    }
    return 0;
}
