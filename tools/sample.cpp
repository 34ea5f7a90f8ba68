// Sample data sets: realistic players, item owners and bank accounts from a seeded
// generator of its own (splitmix64), so a seed always gives the same bytes on any host.
#include "tools/sample.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/members.h"
#include "data/names.h"
#include "screen/fdio.h"
#include "tools/kinds.h"
#include "tools/tool.h"

namespace {

struct Rng {
    uint64_t s;
    uint64_t Next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A number from lo to hi, both included (hi not below lo); the whole 64-bit range when
    // they span it.
    int64_t In(int64_t lo, int64_t hi) {
        const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
        const uint64_t r = Next();
        return span == 0 ? static_cast<int64_t>(r) : lo + static_cast<int64_t>(r % span);
    }
    // True once in n times.
    bool OneIn(int n) { return Next() % static_cast<uint64_t>(n) == 0; }
    template <class T, size_t N>
    const T &Pick(const T (&a)[N]) {
        return a[Next() % N];
    }
};

// clang-format off
const char *const first[] = {"Ar", "Bel", "Cor", "Dra", "El", "Fen", "Gor", "Hal", "Is",
                             "Jor", "Kal", "Lor", "Mor", "Nar", "Or", "Pel", "Quin", "Ral",
                             "Syl", "Tor", "Ul", "Val", "Wyn", "Xan", "Yor", "Zed"};
const char *const middle[] = {"", "", "a", "e", "i", "o", "an", "el", "is", "or", "ul"};
const char *const last[] = {"an", "as", "dor", "en", "eth", "ia", "in", "on", "or", "ric",
                            "us", "wyn", "ak", "ir", "ella", "grim"};
// Names with letters beyond ASCII, in code page 437 (as the game's DOS screens wrote them).
const char *const accented[] = {"Ren\x82", "J\x94rg", "Br\x81nhild", ("Ma\xa4" "ana"), "\x90mile"};
const char *const titles[] = {"the Brave", "the Swift", "of the North", "Dragon Slayer",
                              "the Wise", "Apprentice", "the Grey", "Keeper of Keys",
                              "the Unlucky", "Knight of the Rose", "Wanderer", "",
                              "the Bold, the Fair", "\"Lucky\" Dice", "of Stonehall"};

struct Item {
    const char *name;
    int8_t type;
    int32_t wear;
};
const Item items[] = {
    {"Long Sword", 5, 0x1001},     {"Short Sword", 5, 0x1001},    {"Dagger", 5, 0x1001},
    {"Battle Axe", 22, 0x1001},    {"Great Sword", 22, 0x1001},   {"Leather Armor", 6, 0x8001},
    {"Chain Mail", 6, 0x8001},     {"Iron Helm", 6, 0x3},         {"Wooden Shield", 6, 0x2001},
    {"Wand of Sparks", 1, 0x801},  {"Oak Staff", 2, 0x801},       {"Iron Rod", 3, 0x801},
    {"Scroll of Recall", 4, 0x1},  {"Water Skin", 7, 0x1},        {"Leather Bag", 8, 0x1},
    {"Bread", 9, 0x1},             {"Brass Key", 10, 0x1},        {"Healing Potion", 11, 0x1},
    {"Wool Cloak", 12, 0x4001},    {"Ruby Ring", 13, 0x9},        {"Broken Bottle", 14, 0x1},
    {"Torch", 15, 0x801},          {"Gold Coins", 16, 0x1},       {"Small Boat", 17, 0x0},
    {"Long Bow", 18, 0x801},       {"Sling Stones", 19, 0x1},     {"Crossbow", 20, 0x801},
    {"Bolts", 21, 0x1},            {"Arrows", 23, 0x1},           {"Silver Amulet", 13, 0x5},
    {"Leather Boots", 6, 0x201},   {"Gauntlets", 6, 0x11},        {"Bracers", 6, 0x21},
    {"Leggings", 6, 0x101},        {"Belt", 12, 0x81},            {"Sleeves", 12, 0x401},
};
const char *const suffixes[] = {" of Might", " +1", " +2", " of the Bear", " (worn)"};
const int32_t unnamed_affect[] = {0x4, 0x8, 0x4000, 0x8000, 0x10000, 0x40000, 0x1000000};
// clang-format on
const int32_t unnamed_special[] = {0x1000, 0x8000, 0x100000};

void Date(Rng &r, char *out) {
    std::snprintf(out, 9, "%02d/%02d/%02d", static_cast<int>(r.In(1, 12)),
                  static_cast<int>(r.In(1, 28)), static_cast<int>(r.In(90, 99)));
}

// A player name of up to 24 characters; the bytes after its NUL sometimes keep an older,
// longer name, as names that were shortened in the game do.
void Name(Rng &r, char *name) {
    std::string n;
    if (r.OneIn(12)) {
        n = r.Pick(accented);
    } else {
        n = std::string(r.Pick(first)) + r.Pick(middle) + r.Pick(last);
        if (r.OneIn(5)) n += std::string(" ") + r.Pick(first) + r.Pick(last);
    }
    n.resize(std::min<size_t>(n.size(), 24));
    if (r.OneIn(4)) std::snprintf(name, 25, "%s", "Old Name Longer Than It");
    std::memcpy(name, n.c_str(), n.size() + 1);
}

// A member of a record kind, looked up once by the caller's static: the draws store each
// value through its row, little-endian whatever the host.
const Member &U(const char *name) { return *FindMember(UserMembers(), name); }
const Member &O(const char *name) { return *FindMember(SlotMembers(), name); }
const Member &B(const char *name) { return *FindMember(BankMembers(), name); }

// Where a text member's bytes lie in the image.
char *TextAt(const Member &m, unsigned char *img) { return reinterpret_cast<char *>(img + m.off); }

void MakePlayer(Rng &r, int64_t i, unsigned char *c) {
    static const Member &npc_nr = U("npc_nr"), &name = U("name"), &title = U("title"),
                        &affected = U("affected"), &temp_look = U("temp_stats.look");
    static const Member *const stats[] = {
        &U("stats.power"), &U("stats.know"), &U("stats.wisdom"), &U("stats.agility"),
        &U("stats.speed"), &U("stats.luck"), &U("stats.look")};
    static const Member *const temp[] = {&U("temp_stats.power"),  &U("temp_stats.know"),
                                         &U("temp_stats.wisdom"), &U("temp_stats.agility"),
                                         &U("temp_stats.speed"),  &U("temp_stats.luck"),
                                         &U("temp_stats.look")};
    static const Member &max_body = U("data.max_body"), &body = U("data.body"),
                        &max_mana = U("data.max_mana"), &mana = U("data.mana"),
                        &level_m = U("data.level"), &class_m = U("data.class"),
                        &race = U("data.race"), &sex = U("data.sex"), &age = U("data.age"),
                        &gold = U("data.gold"), &exp = U("data.exp"), &armor = U("data.armor"),
                        &hit_roll = U("data.hit_roll"), &dam_roll = U("data.dam_roll"),
                        &weight = U("data.weight"), &height = U("data.height"),
                        &alignment = U("data.alignment"), &can_carry = U("weight_can_carry"),
                        &carried = U("weight_carried"), &hunger = U("h_t.0"), &thirst = U("h_t.1"),
                        &actbit = U("npc_actbit"), &nmw = U("npc_nmw"), &was_in = U("was_in_room"),
                        &in_room = U("in_room"), &position = U("position"),
                        &normal_pos = U("normal_pos"), &last_on = U("last_on"),
                        &kickum = U("kickum");
    std::memset(c, 0, USER_RECSIZE);
    MemberSet(npc_nr, c, i);  // the index's low 16 bits, as the game stores it
    Name(r, TextAt(name, c));
    std::snprintf(TextAt(title, c), title.width, "%s", r.Pick(titles));
    MemberSet(affected, c, r.OneIn(3) ? r.Pick(affect_bits).bit : 0);
    for (int k = 0; k < 7; k++) {  // the seven scores, in order, in both sets
        const int64_t v = r.In(3, 25);
        MemberSet(*stats[k], c, v);
        MemberSet(*temp[k], c, v);
    }
    MemberSet(temp_look, c, r.In(3, 25));
    const int64_t level = r.In(1, 60);
    const int64_t most_body = 20 + level * r.In(4, 12);
    MemberSet(max_body, c, most_body);
    MemberSet(body, c, r.In(1, most_body));
    const int64_t most_mana = r.In(0, level * 10);
    MemberSet(max_mana, c, most_mana);
    MemberSet(mana, c, r.In(0, most_mana));
    MemberSet(level_m, c, level);
    MemberSet(class_m, c, r.In(1, 5));
    MemberSet(race, c, r.In(0, 4));
    MemberSet(sex, c, r.In(0, 2));
    MemberSet(age, c, r.In(16, 90));
    MemberSet(gold, c, r.OneIn(10) ? 0 : r.In(0, 8999999));
    MemberSet(exp, c, r.In(0, level * level * 1000));
    MemberSet(armor, c, r.In(-10, 10));
    MemberSet(hit_roll, c, r.In(0, 10));
    MemberSet(dam_roll, c, r.In(0, 10));
    MemberSet(weight, c, r.In(80, 300));
    MemberSet(height, c, r.In(50, 100));
    MemberSet(alignment, c, r.In(-1000, 1000));
    const int64_t can = r.In(50, 400);
    MemberSet(can_carry, c, can);
    MemberSet(carried, c, r.In(0, can));
    MemberSet(hunger, c, r.In(0, 24));
    MemberSet(thirst, c, r.In(0, 24));
    MemberSet(actbit, c, r.In(0, 0x7F));
    MemberSet(nmw, c, r.In(0, 3));
    MemberSet(was_in, c, r.In(0, 3000));
    MemberSet(in_room, c, r.In(0, 3000));
    MemberSet(position, c, r.In(0, 8));
    MemberSet(normal_pos, c, 8);
    Date(r, TextAt(last_on, c));
    MemberSet(kickum, c, r.OneIn(20) ? 1 : 0);
}

// Draws one slot into its image o (all zero before).
void MakeSlot(Rng &r, unsigned char *o) {
    static const Member &item_nr = O("item_nr"), &name = O("name"), &affect_bit = O("affect_bit"),
                        &spec_flag = O("spec_flag"), &obj_type = O("obj_type"),
                        &weight = O("weight"), &wear_flag = O("wear_flag"), &cost = O("cost"),
                        &worn_out = O("worn_out");
    static const Member *const values[] = {&O("values.0"), &O("values.1"), &O("values.2"),
                                           &O("values.3")};
    static const Member *const apply[] = {&O("affects.0.apply"), &O("affects.1.apply")};
    static const Member *const modifier[] = {&O("affects.0.modifier"), &O("affects.1.modifier")};
    const Item &it = r.Pick(items);
    MemberSet(item_nr, o, r.In(1, 4000));
    if (!r.OneIn(10)) {  // now and then an item whose name was emptied
        const char *suffix = r.OneIn(4) ? r.Pick(suffixes) : "";
        const size_t n = std::strlen(it.name), m = std::strlen(suffix);
        std::memcpy(TextAt(name, o), it.name, n);
        std::memcpy(TextAt(name, o) + n, suffix, m + 1);
    }
    int32_t affect = 0, special = 0;
    if (r.OneIn(2)) {
        int n = static_cast<int>(r.In(1, 3));
        for (int k = 0; k < n; k++) affect |= r.Pick(affect_bits).bit;
    }
    if (r.OneIn(8)) affect |= r.Pick(unnamed_affect);
    if (r.OneIn(3)) special = r.Pick(special_bits).bit;
    if (r.OneIn(10)) special |= r.Pick(unnamed_special);
    MemberSet(affect_bit, o, affect);
    MemberSet(spec_flag, o, special);
    MemberSet(obj_type, o, it.type);
    if (it.type == 5 || it.type == 22) {
        MemberSet(*values[0], o, r.In(0, 3));
        MemberSet(*values[1], o, r.In(1, 4));
        MemberSet(*values[2], o, r.In(4, 12));
        MemberSet(*values[3], o, r.In(0, 11));
    } else {
        for (const Member *v : values) MemberSet(*v, o, r.In(-1, 50));
    }
    MemberSet(weight, o, r.In(1, 50));
    int32_t wear = it.wear;
    if (r.OneIn(10)) wear |= r.OneIn(2) ? 0x10000 : 0x20000;
    MemberSet(wear_flag, o, wear);
    MemberSet(cost, o, r.In(1, 50000));
    MemberSet(worn_out, o, r.In(0, 10));
    for (int a = 0; a < 2; a++) {
        if (!r.OneIn(a == 0 ? 2 : 4)) continue;
        MemberSet(*apply[a], o, r.In(1, 18));
        const int64_t m = r.In(1, 5);
        MemberSet(*modifier[a], o, r.OneIn(3) ? -m : m);
    }
}

// The owner record of player c: the player's name and some slots.
void MakeOwner(Rng &r, int64_t i, const unsigned char *c, unsigned char *p) {
    static const Member &player_name = U("name");
    static const Member &owner = *FindMember(ItemMembers(), "name");
    std::memset(p, 0, ITEMS_RECSIZE);
    std::memcpy(p + owner.off, c + player_name.off, owner.width);
    // Some owners carry nothing; the first always carries something to look at.
    int used = static_cast<int>(r.OneIn(8) && i > 0 ? 0 : r.In(1, OBJ_SLOTS));
    for (int s = 0; s < used; s++) MakeSlot(r, SlotImage(p, s));
}

// The bank account of player c.
void MakeAccount(Rng &r, const unsigned char *c, unsigned char *b) {
    static const Member &level = U("data.level");
    static const Member &balance = B("balance"), &loan = B("loan"), &life = B("life"),
                        &life_level = B("life_level"), &life_s_level = B("life_s_level"),
                        &combo = B("combo"), &date = B("date");
    std::memset(b, 0, BANK_RECSIZE);
    MemberSet(balance, b, r.OneIn(5) ? 0 : r.In(1, 5000000));
    MemberSet(loan, b, r.OneIn(3) ? r.In(100, 100000) : 0);
    MemberSet(life, b, r.OneIn(2) ? r.In(1000, 500000) : 0);
    const int64_t bought = r.In(1, MemberGet(level, c));
    MemberSet(life_s_level, b, bought);
    MemberSet(life_level, b, r.In(static_cast<int8_t>(bought), 60));
    if (r.OneIn(6)) MemberSet(life_level, b, -r.In(1, 5));  // 0xFF and the like
    if (r.OneIn(12)) MemberSet(life_s_level, b, -1);
    TextAt(combo, b)[0] = static_cast<char>('A' + r.In(0, 25));
    TextAt(combo, b)[1] = static_cast<char>('0' + r.In(0, 9));
    Date(r, TextAt(date, b));
}

// The temporary files being written, for the signal handler to remove: an interrupted
// sample leaves neither half-written data files nor gigabytes of temporaries behind.
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};
char temporaries[8][4096];
volatile sig_atomic_t ntemporaries = 0;
struct sigaction previous[3];

void RemoveTemporaries(int sig) {
    for (int k = 0; k < ntemporaries; k++) ::unlink(temporaries[k]);
    // Then die of the same signal, as the caller expects of an interrupted program.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void RememberTemporary(const std::string &tmp) {
    if (ntemporaries == 0) {
        struct sigaction sa {};
        sa.sa_handler = RemoveTemporaries;
        sigemptyset(&sa.sa_mask);
        for (int sig : cleanup_signals) sigaddset(&sa.sa_mask, sig);
        for (int i = 0; i < 3; i++) sigaction(cleanup_signals[i], &sa, &previous[i]);
    }
    if (ntemporaries >= static_cast<int>(std::size(temporaries)) ||
        tmp.size() >= sizeof temporaries[0])
        return;
    std::memcpy(temporaries[ntemporaries], tmp.c_str(), tmp.size() + 1);
    ntemporaries = ntemporaries + 1;
}

// The temporaries are gone (renamed or removed): the signals act as before.
void ForgetTemporaries() {
    if (ntemporaries == 0) return;
    ntemporaries = 0;
    for (int i = 0; i < 3; i++) sigaction(cleanup_signals[i], &previous[i], nullptr);
}

// One output file, written in large chunks to a temporary name and renamed into place
// when complete, so an interrupted run never leaves a half-written data file behind.
struct Out {
    std::string path, tmp;
    int fd = -1;
    std::vector<unsigned char> buf;
    size_t used = 0;
    off_t written = 0;
    int err = 0;

    bool Open(const std::string &p, size_t chunk) {
        path = p;
        tmp = p + ".tmp";
        RememberTemporary(tmp);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) err = errno;
        buf.resize(chunk);
        return fd >= 0;
    }
    // Writes the buffer now, or hands it to the writer thread when one runs.
    bool Flush();
    // Writes the n bytes at d and starts them on their way to disk. Only one thread at a
    // time writes a file: the writer thread while it runs.
    bool Write(const unsigned char *d, size_t n) {
        if (const int e = WriteAll(fd, d, n)) {
            err = e;
            return false;
        }
        // Starts writing this piece to disk now, so that the closing fsync waits only for
        // the last one instead of the whole file (a hint: failures show in the fsync).
        ::sync_file_range(fd, written, static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
        written += static_cast<off_t>(n);
        return true;
    }
    // True once every buffer handed to the writer thread is written.
    bool Drained();
    unsigned char *Room(size_t n) {
        if (used + n > buf.size() && !Flush()) return nullptr;
        unsigned char *p = buf.data() + used;
        used += n;
        return p;
    }
    bool Close() {
        if (!Flush() || !Drained()) return false;
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            err = errno;
            fd = -1;
            return false;
        }
        fd = -1;
        return true;
    }
    bool Commit() {
        if (::rename(tmp.c_str(), path.c_str()) != 0) {
            err = errno;
            return false;
        }
        return true;
    }
    void Abandon() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        ::unlink(tmp.c_str());
    }
};

// The thread that writes the files' full buffers while the next records are made, so
// that making records and writing them to disk go on at the same time. Without it (the
// system gave no thread) each buffer is written when it is full.
struct Writer {
    struct Piece {
        Out *out;
        std::vector<unsigned char> buf;
        size_t used;
    };
    pthread_t thread{};
    bool running = false;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Piece> queue;  // in the order written; at most `most` waiting
    std::vector<std::vector<unsigned char>> spare;
    bool busy = false, stop = false, failed = false;
    static constexpr size_t most = 4;

    static void *Main(void *arg) {
        static_cast<Writer *>(arg)->Loop();
        return nullptr;
    }
    void Loop() {
        std::unique_lock<std::mutex> lock(mu);
        for (;;) {
            cv.wait(lock, [this] { return stop || !queue.empty(); });
            if (queue.empty()) return;
            Piece p = std::move(queue.front());
            queue.pop_front();
            busy = true;
            lock.unlock();
            const bool ok = p.out->Write(p.buf.data(), p.used);
            lock.lock();
            if (!ok) failed = true;
            busy = false;
            spare.push_back(std::move(p.buf));
            cv.notify_all();
        }
    }
    // Queues the full buffer of o and gives o an empty one of the same size.
    bool Hand(Out &o) {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [this] { return queue.size() < most; });
        if (failed) return false;
        std::vector<unsigned char> next;
        if (!spare.empty()) {
            next = std::move(spare.back());
            spare.pop_back();
        }
        next.resize(o.buf.size());
        queue.push_back({&o, std::move(o.buf), o.used});
        o.buf = std::move(next);
        o.used = 0;
        cv.notify_all();
        return true;
    }
    // Waits until every queued buffer is written; false when a write failed.
    bool Drain() {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [this] { return queue.empty() && !busy; });
        return !failed;
    }
    void Start() {
        stop = failed = false;
        running = pthread_create(&thread, nullptr, Main, this) == 0;
    }
    void Stop() {
        if (!running) return;
        {
            std::lock_guard<std::mutex> lock(mu);
            stop = true;
        }
        cv.notify_all();
        pthread_join(thread, nullptr);
        running = false;
    }
};
Writer writer;

bool Out::Flush() {
    if (!writer.running) {
        const bool ok = Write(buf.data(), used);
        used = 0;
        return ok;
    }
    return used == 0 || writer.Hand(*this);
}

bool Out::Drained() { return !writer.running || writer.Drain(); }

bool MakeDir(const std::string &p, std::string &msg) {
    if (::mkdir(p.c_str(), 0755) == 0 || errno == EEXIST) {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
        msg = p + ": not a directory";
        return false;
    }
    msg = p + ": " + std::strerror(errno);
    return false;
}

}  // namespace

// What the kinds' draws share: the generator, and the image of the player drawn last,
// whose items and account are drawn after it.
struct SampleDraw {
    Rng r;
    unsigned char c[USER_RECSIZE];
};

void SampleUser(SampleDraw &d, int64_t i, unsigned char *img) {
    MakePlayer(d.r, i, d.c);
    std::memcpy(img, d.c, sizeof d.c);
}

void SampleItems(SampleDraw &d, int64_t i, unsigned char *img) { MakeOwner(d.r, i, d.c, img); }

void SampleAccount(SampleDraw &d, int64_t, unsigned char *img) { MakeAccount(d.r, d.c, img); }

int MakeSample(const char *dir, int64_t players, uint64_t seed, bool force, std::string &msg,
               const KindTable &kinds) {
    std::string base = dir && *dir ? dir : ".";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // The kinds that draw samples, and the names of their files in the player folder.
    std::vector<const ToolKind *> drawn;
    std::vector<std::string> names;
    for (const ToolKind &k : kinds) {
        if (!k.extras.sample) continue;
        const std::string game = k.members->game_path;
        drawn.push_back(&k);
        names.push_back(game.substr(game.rfind('\\') + 1));
    }
    const size_t n = drawn.size();
    // The game's files may already be there under other cases (PLAYER/USERS.DAT, as
    // copied from DOS); the editor would open those, so a sample must find them too and
    // either refuse or replace exactly those files, never make a second set beside them.
    std::string pdir;
    if (!DbFindEntry(base, "player", pdir)) pdir = base + "/player";
    std::vector<std::string> paths(n);
    std::string present;
    for (size_t k = 0; k < n; k++) {
        if (DbFindEntry(pdir, names[k], paths[k])) {
            present += (present.empty() ? "" : ", ") + paths[k];
        } else {
            paths[k] = pdir + "/" + names[k];
        }
    }
    if (!force && !present.empty()) {
        msg = present + ": already there (use --force to replace)";
        return EXIT_FOUND;
    }
    // DIR and any missing parents, then DIR/player.
    for (size_t i = 1; i <= base.size(); i++) {
        if (i < base.size() && base[i] != '/') continue;
        if (!MakeDir(base.substr(0, i), msg)) return EXIT_FOUND;
    }
    if (!MakeDir(pdir, msg)) return EXIT_FOUND;

    constexpr size_t chunk_records = 4096;
    std::vector<Out> out(n);
    std::vector<size_t> sizes;
    for (const ToolKind *k : drawn) sizes.push_back(k->members->recsize);
    for (size_t k = 0; k < n; k++) {
        if (!out[k].Open(paths[k], sizes[k] * chunk_records / 8)) {
            msg = out[k].tmp + ": " + std::strerror(out[k].err);
            for (size_t j = 0; j < k; j++) out[j].Abandon();
            ForgetTemporaries();
            return EXIT_FOUND;
        }
    }
    writer.Start();
    SampleDraw d{{seed}, {}};
    constexpr size_t none = SIZE_MAX;
    size_t bad = none;
    for (int64_t i = 0; i < players && bad == none; i++) {
        for (size_t k = 0; k < n && bad == none; k++) {
            unsigned char *img = out[k].Room(sizes[k]);
            if (img == nullptr)
                bad = k;
            else
                drawn[k]->extras.sample(d, i, img);
        }
    }
    // All of them are complete on disk before any of them replaces an old file; their last
    // pieces go out together before the first flush to disk waits.
    for (size_t k = 0; k < n && bad == none; k++)
        if (!out[k].Flush()) bad = k;
    writer.Stop();  // every buffer handed to it is written now
    // A write the writer thread found failing shows in the file's own error.
    if (writer.failed && bad == none) bad = 0;
    for (size_t k = 0; k < n && bad != none; k++)
        if (out[k].err != 0) {
            bad = k;
            break;
        }
    for (size_t k = 0; k < n && bad == none; k++)
        if (!out[k].Close()) bad = k;
    // The renames are not interrupted half-way: a signal that comes meanwhile acts once
    // they are done, and then finds no temporary file left to remove.
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : cleanup_signals) sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &old);
    for (size_t k = 0; k < n && bad == none; k++)
        if (!out[k].Commit()) bad = k;
    if (bad != none) {
        msg = out[bad].path + ": " + std::strerror(out[bad].err);
        for (Out &o : out) o.Abandon();
    }
    ForgetTemporaries();
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return bad != none ? EXIT_FOUND : EXIT_DONE;
}
