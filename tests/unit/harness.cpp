#include "harness.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace qeltest {

static std::deque<int> g_keys;
static std::vector<int> g_delays;
static bool g_dry_ok = false;

static void ScriptFill(bool wait) {
    if (g_keys.empty()) {
        if (!wait) return;
        if (g_dry_ok) throw ScriptDry{};
        ADD_FAILURE() << "the key script ran dry: the screen asked for another key";
        throw ScriptDry{};
    }
    KbdPut(g_keys.front());
    g_keys.pop_front();
}

static void RecordDelay(int ms) { g_delays.push_back(ms); }

void ScriptKeys(std::vector<int> keys) {
    KbdFlush();
    g_keys.assign(keys.begin(), keys.end());
    g_delays.clear();
    g_dry_ok = false;
    KbdSetFill(ScriptFill);
    ScrSetDelay(RecordDelay);
}

void ExpectDry() { g_dry_ok = true; }

void MoreKeys(std::vector<int> keys) { g_keys.insert(g_keys.end(), keys.begin(), keys.end()); }

size_t KeysLeft() { return g_keys.size(); }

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
