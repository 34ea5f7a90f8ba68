#include "harness.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qeltest {

namespace {

// The one key script: its keys, where it is, who watches it and how it ends.
struct KeyScript {
    std::deque<int> keys;
    size_t next = 0;  // index of the next key handed out
    KeyObserver observe;
    bool dry_ok = false;
    bool typed_ahead = false;
} g_script;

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
    if (!wait && !s.typed_ahead) return;
    const int key = s.keys.front();
    s.keys.pop_front();
    if (s.observe) s.observe(s.next, key);
    s.next++;
    KbdPut(key);
}

void RecordDelay(int ms) { g_delays.push_back(ms); }

}  // namespace

void ScriptKeys(std::vector<int> keys, KeyObserver observe) {
    g_script = KeyScript{};
    KbdFlush();
    g_script.keys.assign(keys.begin(), keys.end());
    g_script.observe = std::move(observe);
    g_delays.clear();
    KbdSetFill(ScriptFill);
    ScrSetDelay(RecordDelay);
}

void ExpectDry() { g_script.dry_ok = true; }

void TypeAhead() { g_script.typed_ahead = true; }

void MoreKeys(std::vector<int> keys) {
    g_script.keys.insert(g_script.keys.end(), keys.begin(), keys.end());
}

size_t KeysLeft() { return g_script.keys.size(); }

std::vector<int> Typed(const std::string &text) {
    std::vector<int> k;
    for (unsigned char c : text) k.push_back(c);
    return k;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<int> &Delays() { return g_delays; }

void ResetScreen() {
    ScrNoticeEnd();
    while (ScrPop(1) == 0) {
    }
    ScrClear(0, 0, 24, 79);
    ScrSetCur(0, 0, 0);
}

std::string Text(int r, int c0, int c1) {
    std::string s;
    const unsigned char *img = ScrImage();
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

std::vector<unsigned char> Snapshot() { return {ScrImage(), ScrImage() + SCR_BYTES}; }

std::vector<unsigned char> LE(int64_t v, int w) {
    std::vector<unsigned char> b(static_cast<size_t>(w));
    PutLE(b, 0, v, w);
    return b;
}

void PutLE(std::vector<unsigned char> &b, size_t at, int64_t v, int w) {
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
struct StateHome {
    std::string dir;
    StateHome() {
        char tmpl[] = "/tmp/qeltest-state-XXXXXX";
        if (const char *p = mkdtemp(tmpl)) {
            dir = p;
            setenv("XDG_STATE_HOME", p, 1);
        }
    }
    ~StateHome() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
} g_state_home;
}  // namespace

std::string StateHomeDir() { return g_state_home.dir; }

void ClearJournal() {
    setenv("XDG_STATE_HOME", g_state_home.dir.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(g_state_home.dir + "/qeleditor", ec);
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/qeltest-XXXXXX";
    const char *p = mkdtemp(tmpl);
    if (!p) throw std::runtime_error("mkdtemp failed");
    path = p;
    old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(path);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::current_path(old_cwd, ec);
    std::filesystem::remove_all(path, ec);
}

void TempDir::Write(const std::string &rel, const std::vector<unsigned char> &bytes) const {
    auto full = path / rel;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream o(full, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> TempDir::Read(const std::string &rel) const {
    std::ifstream i(path / rel, std::ios::binary);
    return {std::istreambuf_iterator<char>(i), std::istreambuf_iterator<char>()};
}

}  // namespace qeltest
