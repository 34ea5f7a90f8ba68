/*
 * Stands between the tests and the editor's screens: it feeds scripted or driven keys through the
 * keyboard's fill hook and turns the screen image into text, attributes and grids that a test can
 * compare. ScriptFill serves a whole list of keys on the test's own thread, while KeyDriver runs
 * the screen on a second thread and hands over one key per turn. Both share the one fill hook, the
 * delay hook and the list of recorded delays, so installing either replaces the other. The
 * remaining functions build and compare byte images and give the tests temporary directories for
 * their files and the journal.
 */
#include "harness.h"

#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "iofix.h"
#include "screen/cp437.h"

namespace qeltest {

namespace {

// The one key script: its keys, where it is, who watches it and how it ends.
struct KeyScript {
    // Holds unread keys only, since ScriptFill pops each one as it hands it out; next therefore
    // counts on separately.
    std::deque<int> keys;
    size_t next = 0;  // index of the next key handed out
    KeyObserver observe;
    bool dry_ok = false;
    bool typed_ahead = false;
} g_script;

// Shared by scripts and drivers; each start of either empties it.
std::vector<int> g_delays;

// wait: the screen waits for a key; !wait: KbdReady asks whether one is there.
void ScriptFill(bool wait) {
    KeyScript &s = g_script;
    if (s.keys.empty()) {
        if (!wait) return;
        if (s.dry_ok) throw ScriptDry{};
        ADD_FAILURE() << "the key script ran dry: the screen asked for another key after " << s.next
                      << " keys";
        throw ScriptDry{};
    }
    // A mere query leaves the key in the script unless typing ahead is on, so a screen that polls
    // between steps sees no key waiting.
    if (!wait && !s.typed_ahead) return;
    const int key = s.keys.front();
    s.keys.pop_front();
    // The key is already off the deque but not yet in the keyboard buffer, so KeysLeft called from
    // the observer leaves it out, and keys the observer adds with MoreKeys go behind those still
    // unread.
    if (s.observe) s.observe(s.next, key);
    s.next++;
    KbdPut(key);
}

// Notes the pause without sleeping, so timed screens run at full speed under test.
void RecordDelay(int ms) { g_delays.push_back(ms); }

}  // namespace

void ScriptKeys(std::vector<int> keys, KeyObserver observe) {
    // Starting from a fresh KeyScript also clears dry_ok and typed_ahead, so ExpectDry and
    // TypeAhead take effect only when called after this.
    g_script = KeyScript{};
    KbdFlush();
    g_script.keys.assign(keys.begin(), keys.end());
    g_script.observe = std::move(observe);
    g_delays.clear();
    KbdSetFill(ScriptFill);
    ScrSetDelay(RecordDelay);
}

void ExpectDry() { g_script.dry_ok = true; }

void TypeAhead(bool on) { g_script.typed_ahead = on; }

void MoreKeys(std::vector<int> keys) {
    g_script.keys.insert(g_script.keys.end(), keys.begin(), keys.end());
}

size_t KeysLeft() { return g_script.keys.size(); }

std::vector<int> Typed(const std::string &text) {
    std::vector<int> k;
    // Going through unsigned char keeps codes positive: byte 0x82 becomes 130, where a signed char
    // would give -126.
    for (unsigned char c : text) k.push_back(c);
    return k;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<int> &Delays() { return g_delays; }

// ---- the key-at-a-time driver ----

struct KeyDriver::Shared {
    // Guards screen_turn, done, stop, key and taken, which both threads touch; cv is signalled
    // whenever screen_turn changes.
    std::mutex m;
    std::condition_variable cv;
    // Starts true so that the constructor's AwaitTurn blocks until the new thread reaches its
    // first wait or returns.
    bool screen_turn = true;  // the screen runs; else it waits for a key (or is done)
    bool done = false;
    bool stop = false;
    int key = 0;
    size_t taken = 0;
    std::thread thread;
};

namespace {

KeyDriver::Shared *g_driver = nullptr;

// The fill of the driver's screen: at a wait it gives the turn to the test and takes the
// key handed to it; keys are never typed ahead.
void DriverFill(bool wait) {
    if (!wait) return;
    KeyDriver::Shared &d = *g_driver;
    std::unique_lock<std::mutex> lock(d.m);
    d.screen_turn = false;
    d.cv.notify_all();
    d.cv.wait(lock, [&d] { return d.screen_turn; });
    // Throwing releases the lock on the way out. The thread's closing block needs that, because it
    // takes the same mutex to report done.
    if (d.stop) throw ScriptDry{};
    // Counted after the stop check, so the wake-up that ends a screen is not taken for a key.
    d.taken++;
    KbdPut(d.key);
}

// Waits on the test's side until the screen waits for a key or is done.
void AwaitTurn(KeyDriver::Shared &d) {
    std::unique_lock<std::mutex> lock(d.m);
    d.cv.wait(lock, [&d] { return !d.screen_turn; });
}

}  // namespace

KeyDriver::KeyDriver(std::function<void()> screen) : shared_(new Shared) {
    // Must be set before the thread starts, since DriverFill finds the shared state only through
    // this pointer.
    g_driver = shared_;
    KbdFlush();
    KbdSetFill(DriverFill);
    ScrSetDelay(RecordDelay);
    g_delays.clear();
    Shared &d = *shared_;
    d.thread = std::thread([&d, screen = std::move(screen)] {
        try {
            screen();
        } catch (const ScriptDry &) {
        }
        std::lock_guard<std::mutex> lock(d.m);
        d.done = true;
        // Passing the turn back here as well lets a Press whose key made the screen return come
        // back instead of waiting forever.
        d.screen_turn = false;
        d.cv.notify_all();
    });
    AwaitTurn(d);
}

KeyDriver::~KeyDriver() {
    Shared &d = *shared_;
    {
        std::lock_guard<std::mutex> lock(d.m);
        d.stop = true;
        // Wakes a screen that is waiting for a key; one that has already returned ignores it.
        d.screen_turn = true;
        d.cv.notify_all();
    }
    // The thread must be finished before the fill is swapped, g_driver cleared and the shared
    // state deleted, as it uses all three until its end.
    d.thread.join();
    KbdSetFill(ScriptFill);
    g_driver = nullptr;
    delete shared_;
}

void KeyDriver::Press(int key) {
    Shared &d = *shared_;
    {
        std::lock_guard<std::mutex> lock(d.m);
        if (d.done) {
            ADD_FAILURE() << "key " << std::hex << key << " pressed after the screen returned";
            return;
        }
        d.key = key;
        d.screen_turn = true;
        d.cv.notify_all();
    }
    // Called after the block has released the mutex, because AwaitTurn locks it itself.
    AwaitTurn(d);
}

void KeyDriver::Press(const std::vector<int> &keys) {
    for (int k : keys) Press(k);
}

bool KeyDriver::Done() const {
    std::lock_guard<std::mutex> lock(shared_->m);
    return shared_->done;
}

size_t KeyDriver::Taken() const {
    std::lock_guard<std::mutex> lock(shared_->m);
    return shared_->taken;
}

void ResetScreen() {
    ScrNoticeEnd();
    // Drops saved screens one at a time until ScrPop reports that it could not.
    while (ScrPop(1) == 0) {
    }
    ScrClear(0, 0, 24, 79);
    ScrSetCur(0, 0, 0);
}

std::string Text(int r, int c0, int c1) {
    std::string s;
    const unsigned char *img = ScrImage();
    // A row is 80 cells of two bytes, character first and attribute second: row 2, column 3 has
    // its character at 2 * 160 + 3 * 2 = 326 and its attribute at 327.
    for (int c = c0; c <= c1; c++) s += static_cast<char>(img[r * 160 + c * 2]);
    return s;
}

int Attr(int r, int c) { return ScrImage()[r * 160 + c * 2 + 1]; }

std::vector<int> Attrs(int r, int c0, int c1) {
    std::vector<int> v;
    for (int c = c0; c <= c1; c++) v.push_back(Attr(r, c));
    return v;
}

bool AllAttr(int a, int r0, int c0, int r1, int c1) {
    for (int r = r0; r <= r1; r++)
        for (int c = c0; c <= c1; c++)
            if (Attr(r, c) != a) return false;
    return true;
}

// Copies the bytes, so drawing done later leaves an earlier snapshot unchanged.
std::vector<unsigned char> Snapshot() { return {ScrImage(), ScrImage() + SCR_BYTES}; }

std::string Utf8(char32_t u) {
    char b[4];
    return std::string(b, Utf8Encode(u, b));
}

namespace {

// The attribute letters of the expected grids, and the value each stands for.
// clang-format off
constexpr struct {
    char letter;
    // The entry for 'c' joins the bar's background nibble to the foreground of ATTR_CHANGED: 0x78
    // gives 0x70, and with 0x0B that makes 0x7B.
    int attr;
} kAttrLetters[] = {
    {'R', ATTR_ERROR}, {'Y', ATTR_YELLOW}, {'H', ATTR_BAR},
    {'C', ATTR_CHANGED}, {'c', (ATTR_BAR & 0xF0) | ATTR_CHANGED},
};
// clang-format on

// The attribute a letter stands for: -1 for '.', -2 for a letter with no meaning.
int AttrOfLetter(char l) {
    if (l >= '0' && l <= '9') return l - '0';
    if (l == '.') return -1;
    for (const auto &e : kAttrLetters)
        if (e.letter == l) return e.attr;
    return -2;
}

// Cell c of an expected row, the way the grids continue a short row.
char RowCell(const std::string &row, size_t c, char pad) {
    if (c < row.size()) return row[c];
    // In a box four cells wide the text row "ab" reads as "ab" and two blanks, while the attribute
    // row "67" reads as "6777". An empty attribute row is all '.', so it compares nothing.
    return row.empty() ? pad : pad == ' ' ? ' ' : row.back();
}

std::string Glyphs(const std::string &cells) {
    std::string s;
    // The unsigned loop variable keeps bytes from 0x80 up from reaching the code page lookup as
    // negative values.
    for (unsigned char c : cells) s += Utf8(Cp437ToUnicode(c));
    return s;
}

}  // namespace

char AttrLetter(int a) {
    if (a >= 0 && a <= 9) return static_cast<char>('0' + a);
    for (const auto &e : kAttrLetters)
        if (e.attr == a) return e.letter;
    return '?';
}

::testing::AssertionResult GridIs(const std::vector<unsigned char> &image, Box box,
                                  const std::vector<std::string> &text,
                                  const std::vector<std::string> &attrs) {
    // Both ends are included, so rows 2 to 4 make three rows.
    const int rows = box.r1 - box.r0 + 1, cols = box.c1 - box.c0 + 1;
    // Checked before any cell is read, because the offsets computed below index the image without
    // a bounds check.
    if (image.size() != SCR_BYTES || box.r0 < 0 || box.c0 < 0 || box.r1 >= SCR_ROWS ||
        box.c1 >= SCR_COLS || rows <= 0 || cols <= 0)
        return ::testing::AssertionFailure() << "no such box on the screen";
    const auto w = static_cast<size_t>(cols);
    for (const auto *grid : {&text, &attrs}) {
        if (!grid->empty() && grid->size() != static_cast<size_t>(rows))
            return ::testing::AssertionFailure()
                   << "the expected grid has " << grid->size() << " rows, the box " << rows;
        for (const std::string &row : *grid)
            if (row.size() > w)
                return ::testing::AssertionFailure()
                       << "expected row \"" << row << "\" is wider than the box (" << cols << ")";
    }
    // Unknown letters are refused up front: the cell comparison skips every negative value, so a
    // mistyped letter would otherwise pass as '.'.
    for (const std::string &row : attrs)
        for (char l : row)
            if (AttrOfLetter(l) == -2)
                return ::testing::AssertionFailure() << "no attribute letter '" << l << "'";
    std::ostringstream out, cells;
    int differ = 0;
    for (int r = 0; r < rows; r++) {
        std::string want_t, got_t, want_a, got_a, mark_t, mark_a;
        bool row_differs = false;
        for (size_t c = 0; c < w; c++) {
            const size_t at =
                static_cast<size_t>((box.r0 + r) * 160 + (box.c0 + static_cast<int>(c)) * 2);
            // Converted to char so that it compares equal to the expected string's character; as a
            // plain number, byte 0xC4 would be 196 against -60 where char is signed.
            const char ch = static_cast<char>(image[at]);
            const int attr = image[at + 1];
            got_t += ch;
            got_a += AttrLetter(attr);
            bool bad_t = false, bad_a = false;
            if (!text.empty()) {
                const char want = RowCell(text[static_cast<size_t>(r)], c, ' ');
                want_t += want;
                bad_t = want != ch;
            }
            if (!attrs.empty()) {
                const char l = RowCell(attrs[static_cast<size_t>(r)], c, '.');
                want_a += l;
                const int want = AttrOfLetter(l);
                bad_a = want >= 0 && want != attr;
            }
            mark_t += bad_t ? '^' : ' ';
            mark_a += bad_a ? '^' : ' ';
            if (bad_t || bad_a) {
                row_differs = true;
                // Counting goes on past eight, but only the first eight cells are described, which
                // keeps the message short when a whole box is off.
                if (++differ <= 8) {
                    cells << "\n  row " << box.r0 + r << " column " << box.c0 + static_cast<int>(c)
                          << ":";
                    if (bad_t)
                        cells << " character 0x" << std::hex << (ch & 0xFF) << " expected 0x"
                              << (want_t.back() & 0xFF) << std::dec;
                    if (bad_a)
                        cells << " attribute " << attr << " expected "
                              << AttrOfLetter(want_a.back());
                }
            }
        }
        // Matching rows are written too, so a failure shows the complete box.
        out << "\n" << std::setw(3) << box.r0 + r << " ";
        if (!text.empty()) out << Glyphs(want_t) << " | ";
        out << Glyphs(got_t);
        if (!attrs.empty()) out << " || " << want_a << " | " << got_a;
        if (row_differs) {
            // The four blanks cover the row number and its space, and the later gaps match the
            // widths of the " | " and " || " separators, so each '^' falls below its cell. The
            // marks are repeated under the expected and the actual grid.
            out << "\n    ";
            if (!text.empty()) out << mark_t << "   ";
            out << mark_t;
            if (!attrs.empty()) out << "    " << mark_a << "   " << mark_a;
        }
    }
    if (differ == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << differ << " cells of rows " << box.r0 << "-" << box.r1 << ", columns " << box.c0
           << "-" << box.c1 << " differ (" << (text.empty() ? "" : "expected text | ") << "text"
           << (attrs.empty() ? "" : " || expected attributes | attributes") << "):" << out.str()
           << cells.str() << (differ > 8 ? "\n  ..." : "");
}

::testing::AssertionResult ScreenIs(Box box, const std::vector<std::string> &text,
                                    const std::vector<std::string> &attrs) {
    return GridIs(Snapshot(), box, text, attrs);
}

std::vector<unsigned char> LE(int64_t v, int w) {
    std::vector<unsigned char> b(static_cast<size_t>(w));
    PutLE(b, 0, v, w);
    return b;
}

void PutLE(std::vector<unsigned char> &b, size_t at, int64_t v, int w) {
    // Going through uint64_t makes negative values come out in two's complement: -2 in two bytes
    // is FE FF. Higher bytes that do not fit in w are dropped, w may be at most 8, and at() throws
    // rather than growing b.
    for (int i = 0; i < w; i++)
        b.at(at + static_cast<size_t>(i)) =
            static_cast<unsigned char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
}

std::vector<size_t> ChangedBytes(const std::vector<unsigned char> &a,
                                 const std::vector<unsigned char> &b) {
    std::vector<size_t> d;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i]) d.push_back(i);
    // Each offset beyond the shorter image counts as changed: 4 bytes against 6 with the same
    // start gives 4 and 5.
    for (size_t i = n; i < std::max(a.size(), b.size()); i++) d.push_back(i);
    return d;
}

std::vector<size_t> ByteRange(size_t from, size_t n) {
    std::vector<size_t> v;
    for (size_t i = 0; i < n; i++) v.push_back(from + i);
    return v;
}

// Every test process keeps its edit journal in a directory of its own, never in the
// user's; a test that looks at the journal empties it first with ClearJournal.
namespace {
// The one instance is a global, so the variable is set during static initialization and the
// directory goes when the process exits.
struct StateHome {
    std::string dir;
    StateHome() {
        // A writable array, since mkdtemp puts the final name into it in place.
        char tmpl[] = "/tmp/qeltest-state-XXXXXX";
        if (const char *p = mkdtemp(tmpl)) {
            dir = p;
            setenv("XDG_STATE_HOME", p, 1);
        }
    }
    ~StateHome() {
        // The error_code form keeps a failed removal from throwing out of a destructor; the same
        // holds in TempDir.
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
} g_state_home;
}  // namespace

std::string StateHomeDir() { return g_state_home.dir; }

void ClearJournal() {
    setenv("XDG_STATE_HOME", g_state_home.dir.c_str(), 1);
    std::error_code ec;
    // Removes only the folder below the state directory, which itself stays; a folder that is not
    // there is no error.
    std::filesystem::remove_all(g_state_home.dir + "/qeleditor", ec);
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/qeltest-XXXXXX";
    const char *p = mkdtemp(tmpl);
    if (!p) throw std::runtime_error("mkdtemp failed");
    path = p;
    // Saved before the move, so nested TempDirs each lead back to the directory that was current
    // when they were made.
    old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(path);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Leaves the directory before deleting it, so the process does not stay in one that no longer
    // exists.
    std::filesystem::current_path(old_cwd, ec);
    std::filesystem::remove_all(path, ec);
}

void TempDir::Write(const std::string &rel, const std::vector<unsigned char> &bytes) const {
    // rel has to be relative: joining an absolute path would discard the temporary directory and
    // write elsewhere.
    auto full = path / rel;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream o(full, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> TempDir::Read(const std::string &rel) const {
    std::ifstream i(path / rel, std::ios::binary);
    // A file that cannot be opened reads as empty, so this cannot tell a missing file from one of
    // zero length.
    return {std::istreambuf_iterator<char>(i), std::istreambuf_iterator<char>()};
}

std::vector<JournalEntry> JournalNow() {
    std::vector<JournalEntry> j;
    int bad = 0;
    std::string why;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and needs a void function;
    // the entries read so far are still returned after a failure.
    EXPECT_EQ(ReadJournal(j, bad, why), 0) << why;
    EXPECT_EQ(bad, 0);
    return j;
}

void *UnmappableMmap(void *, size_t, int, int, int, off_t) {
    // Set along with MAP_FAILED because a caller of mmap learns the cause from errno.
    errno = ENODEV;
    return MAP_FAILED;
}

}  // namespace qeltest
