// Fixture records and files for the list, player form and bank form tests, and checks of
// which file bytes a scenario changed.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/records.h"
#include "data/sysio.h"
#include "harness.h"
#include "iofix.h"
#include "keyviews.h"

namespace qeltest {

// Player i of a fixture file: every member set to a value of its own, the text members
// followed by 'z' bytes after their NUL so that a copy that runs past the NUL shows.
inline char_file_data FixPlayer(int i) {
    char_file_data p;
    std::memset(&p, 'z', sizeof p);
    p.npc_nr = static_cast<int16_t>(i);
    std::snprintf(p.name, sizeof p.name, "Player%d", i);
    std::snprintf(p.title, sizeof p.title, "Title%d", i);
    p.affected = 1000 + i;
    p.stats = {10, 11, 12, 13, 14, 15, 16};
    p.temp_stats = {20, 21, 22, 23, 24, 25, 26};
    p.data.body = 50;
    p.data.max_body = 60;
    p.data.mana = 30;
    p.data.max_mana = 40;
    p.data.level = 5;
    p.data.class_ = static_cast<int8_t>(1 + i % 5);
    p.data.race = 1;
    p.data.sex = 2;
    p.data.age = 30;
    p.data.gold = 1234;
    p.data.exp = 5678;
    p.data.armor = 7;
    p.data.hit_roll = 8;
    p.data.dam_roll = 9;
    p.data.weight = 150;
    p.data.height = 70;
    p.data.alignment = 100;
    p.weight_can_carry = 200;
    p.weight_carried = 50;
    p.h_t[0] = 100;
    p.h_t[1] = 110;
    p.npc_actbit = 3;
    p.npc_nmw = 4;
    p.was_in_room = 1000;
    p.in_room = 1001;
    p.position = 5;
    p.normal_pos = 6;
    std::memcpy(p.last_on, "01/02/93\0", 10);
    p.kickum = 1;
    return p;
}

inline std::vector<unsigned char> PlayerImage(const char_file_data &p) {
    std::vector<unsigned char> img(sizeof(char_file_data));
    EncodeChar(p, img.data());
    return img;
}

// A player file of n fixture players.
inline std::vector<unsigned char> PlayerFile(int n) {
    std::vector<unsigned char> all;
    all.reserve(static_cast<size_t>(n) * sizeof(char_file_data));
    for (int i = 0; i < n; i++) {
        auto img = PlayerImage(FixPlayer(i));
        all.insert(all.end(), img.begin(), img.end());
    }
    return all;
}

// Bank account i of a fixture file.
inline bank_info FixAccount(int i) {
    bank_info b;
    b.balance = 100000 + i;
    b.loan = 2000 + i;
    b.life = 30000 + i;
    b.life_level = 12;
    b.life_s_level = -1;  // the byte 0xFF
    std::memcpy(b.combo, "C7", 2);
    std::memcpy(b.date, "12-31-92", 9);
    return b;
}

inline std::vector<unsigned char> BankFile(int n) {
    std::vector<unsigned char> all;
    for (int i = 0; i < n; i++) {
        unsigned char img[sizeof(bank_info)];
        EncodeBank(FixAccount(i), img);
        all.insert(all.end(), img, img + sizeof img);
    }
    return all;
}

// Owner i of a fixture items file: only the name matters to the list.
inline std::vector<unsigned char> ItemsFile(int n) {
    std::vector<unsigned char> all;
    for (int i = 0; i < n; i++) {
        player_save_objects o;
        std::memset(&o, 0, sizeof o);
        std::snprintf(o.name, sizeof o.name, "Owner%d", i);
        std::vector<unsigned char> img(sizeof o);
        EncodeItems(o, img.data());
        all.insert(all.end(), img.begin(), img.end());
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

}  // namespace qeltest
