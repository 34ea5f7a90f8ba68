// Fixture records and files for the list, player form and bank form tests, and checks of
// which file bytes a scenario changed.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/members.h"
#include "data/sysio.h"
#include "harness.h"
#include "iofix.h"
#include "keyviews.h"

namespace qeltest {

// A record image whose members are set by their dotted names through the member table.
struct Rec {
    const MemberTable *t;
    std::vector<unsigned char> b;

    explicit Rec(const MemberTable &table, unsigned char fill = 0)
        : t(&table), b(table.recsize, fill) {}
    const Member &M(const std::string &name) const {
        const Member *m = FindMember(*t, name);
        if (m == nullptr) {
            ADD_FAILURE() << "no member " << name;
            return t->members.front();
        }
        return *m;
    }
    int64_t Get(const std::string &name) const { return MemberGet(M(name), b.data()); }
    Rec &Set(const std::string &name, int64_t v) {
        MemberSet(M(name), b.data(), v);
        return *this;
    }
    // Copies s and its NUL over the start of a text member (as much as fits, the NUL last),
    // as a string copy does: the bytes after the NUL stay.
    Rec &Put(const std::string &name, const std::string &s) {
        const Member &m = M(name);
        const size_t n = std::min(s.size(), size_t{m.width} - 1);
        std::memcpy(b.data() + m.off, s.data(), n);
        b[m.off + n] = 0;
        return *this;
    }
    // Fills a member's bytes with c.
    Rec &Fill(const std::string &name, unsigned char c) {
        const Member &m = M(name);
        std::memset(b.data() + m.off, c, m.width);
        return *this;
    }
};

// Player i of a fixture file: every member set to a value of its own, the text members
// followed by 'z' bytes after their NUL so that a copy that runs past the NUL shows.
inline Rec FixPlayer(int i) {
    Rec p(UserMembers(), 'z');
    p.Set("npc_nr", i).Put("name", "Player" + std::to_string(i));
    p.Put("title", "Title" + std::to_string(i)).Set("affected", 1000 + i);
    const char *const scores[] = {"power", "know", "wisdom", "agility", "speed", "luck", "look"};
    for (int k = 0; k < 7; k++) {
        p.Set(std::string("stats.") + scores[k], 10 + k);
        p.Set(std::string("temp_stats.") + scores[k], 20 + k);
    }
    p.Set("data.body", 50).Set("data.max_body", 60).Set("data.mana", 30).Set("data.max_mana", 40);
    p.Set("data.level", 5).Set("data.class", 1 + i % 5).Set("data.race", 1).Set("data.sex", 2);
    p.Set("data.age", 30).Set("data.gold", 1234).Set("data.exp", 5678).Set("data.armor", 7);
    p.Set("data.hit_roll", 8).Set("data.dam_roll", 9).Set("data.weight", 150);
    p.Set("data.height", 70).Set("data.alignment", 100);
    p.Set("weight_can_carry", 200).Set("weight_carried", 50).Set("h_t.0", 100).Set("h_t.1", 110);
    p.Set("npc_actbit", 3).Set("npc_nmw", 4).Set("was_in_room", 1000).Set("in_room", 1001);
    p.Set("position", 5).Set("normal_pos", 6).Fill("last_on", 0).Put("last_on", "01/02/93");
    p.Set("kickum", 1);
    return p;
}

inline std::vector<unsigned char> PlayerImage(const Rec &p) { return p.b; }

// A player file of n fixture players.
inline std::vector<unsigned char> PlayerFile(int n) {
    std::vector<unsigned char> all;
    all.reserve(static_cast<size_t>(n) * USER_RECSIZE);
    for (int i = 0; i < n; i++) {
        auto img = PlayerImage(FixPlayer(i));
        all.insert(all.end(), img.begin(), img.end());
    }
    return all;
}

// Bank account i of a fixture file.
inline Rec FixAccount(int i) {
    Rec b(BankMembers());
    b.Set("balance", 100000 + i).Set("loan", 2000 + i).Set("life", 30000 + i);
    b.Set("life_level", 12).Set("life_s_level", -1);  // the byte 0xFF
    std::memcpy(b.b.data() + b.M("combo").off, "C7", 2);
    b.Put("date", "12-31-92");
    return b;
}

inline std::vector<unsigned char> BankFile(int n) {
    std::vector<unsigned char> all;
    for (int i = 0; i < n; i++) {
        const Rec b = FixAccount(i);
        all.insert(all.end(), b.b.begin(), b.b.end());
    }
    return all;
}

// Owner i of a fixture items file: only the name matters to the list.
inline std::vector<unsigned char> ItemsFile(int n) {
    std::vector<unsigned char> all;
    for (int i = 0; i < n; i++) {
        Rec o(ItemMembers());
        o.Put("name", "Owner" + std::to_string(i));
        all.insert(all.end(), o.b.begin(), o.b.end());
    }
    return all;
}

// The bytes of a file, read in one piece (large fixture files make byte-wise reads slow).
inline std::vector<unsigned char> ReadBytes(const std::string &path) {
    std::vector<unsigned char> b;
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        unsigned char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return b;
}

// Counts the writes and reads that reach the record files, and can make them fail.
struct IoSpy {
    static inline int reads = 0;
    static inline int writes = 0;
    static inline int syncs = 0;
    static inline int stats = 0;                   // questions for a file's length
    static inline std::vector<size_t> read_sizes;  // bytes asked for by each read
    static inline int fail_read_size = -1;         // a read of exactly this many bytes fails
    static inline int read_errno = 0;              // 0: it comes back empty (short)
    static inline int write_errno = 0;             // nonzero: every write fails with it
    static inline int sync_errno = 0;              // nonzero: every flush fails with it
    static ssize_t Pread(int fd, void *buf, size_t n, off_t off) {
        if (OfJournal(fd)) return ::pread(fd, buf, n, off);
        reads++;
        read_sizes.push_back(n);
        if (static_cast<int>(n) == fail_read_size) {
            if (read_errno == 0) return 0;
            errno = read_errno;
            return -1;
        }
        return ::pread(fd, buf, n, off);
    }
    static ssize_t Pwrite(int fd, const void *buf, size_t n, off_t off) {
        if (OfJournal(fd)) return ::pwrite(fd, buf, n, off);
        writes++;
        if (write_errno != 0) {
            errno = write_errno;
            return -1;
        }
        return ::pwrite(fd, buf, n, off);
    }
    // The save's write maps the record's pages: each mapping counts as a write and fails
    // as one.
    static void *Mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off) {
        writes++;
        if (write_errno != 0) {
            errno = write_errno;
            return MAP_FAILED;
        }
        return ::mmap(addr, len, prot, flags, fd, off);
    }
    static int Fsync(int fd) {
        if (OfJournal(fd)) return ::fsync(fd);
        syncs++;
        if (sync_errno != 0) {
            errno = sync_errno;
            return -1;
        }
        return ::fsync(fd);
    }
    static int FstatSize(int fd, int64_t *size) {
        stats++;
        struct stat st;
        if (::fstat(fd, &st) != 0) return -1;
        *size = static_cast<int64_t>(st.st_size);
        return 0;
    }
    static void Install() {
        reads = writes = syncs = stats = 0;
        read_sizes.clear();
        fail_read_size = -1;
        read_errno = write_errno = sync_errno = 0;
        static const SysIo io = {Pread, Pwrite, Fsync, FstatSize, Mmap, nullptr, nullptr};
        SysSetIo(&io);
    }
    static void Remove() { SysSetIo(nullptr); }
};

// ---- list screens ----

inline const char *const kClass[6] = {"",         "Warrior",  "Thief    ",
                                      "Monk    ", "Mage    ", "Cleric  "};

inline std::string PlayerLineText(int i) {
    return "Player" + std::to_string(i) + " [Title" + std::to_string(i) + "] Lvl 5 Class " +
           kClass[1 + i % 5];
}

// The list box's bottom border between its corners with text right-aligned on it, as the
// lists and forms show it.
inline std::string BorderWith(const std::string &text) {
    std::string s(78, '\xCD');
    s.replace(77 - text.size(), text.size(), text);
    return s;
}

// Where the bar is, as a list shows it on its border: record k of n.
inline std::string Place(int64_t k, int64_t n) {
    return " #" + std::to_string(k) + " of " + std::to_string(n) + " ";
}

// Row r of a view shows the list line text at column 3 in attribute 8 outside the bar.
inline void ExpectLine(const std::vector<unsigned char> &v, int r, const std::string &text) {
    EXPECT_EQ(VText(v, r, 3, 3 + static_cast<int>(text.size()) - 1), text) << "row " << r;
    EXPECT_EQ(VText(v, r, 3 + static_cast<int>(text.size()), 78),
              std::string(76 - text.size(), ' '))
        << "row " << r;
}

// The row the bar is on (attribute 120 over columns 2-77), -1 when there is none; fails
// when any other list row carries a bar.
inline int BarRow(const std::vector<unsigned char> &v) {
    int bar = -1;
    for (int r = 4; r <= 19; r++) {
        bool on = true;
        for (int c = 2; c <= 77; c++) on = on && VAttr(v, r, c) == 120;
        if (on) {
            EXPECT_EQ(bar, -1) << "two bars";
            bar = r;
        }
    }
    return bar;
}

// The row the bar is on as BarRow finds it, whatever the foreground of its cells: a bar
// over cells the game just changed, which show in ATTR_CHANGED on the bar's background.
inline int BarBackgroundRow(const std::vector<unsigned char> &v) {
    int bar = -1;
    for (int r = 4; r <= 19; r++) {
        bool on = true;
        for (int c = 2; c <= 77; c++) on = on && (VAttr(v, r, c) & 0xF0) == (ATTR_BAR & 0xF0);
        if (on) {
            EXPECT_EQ(bar, -1) << "two bars";
            bar = r;
        }
    }
    return bar;
}

}  // namespace qeltest
