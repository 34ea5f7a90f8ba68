// Finding one's way in a big player file, measured beside its reference in one run: the
// time of a find whose match is the last of N players against reading the same file with
// 1 MiB reads, and the file calls (reads and length questions) of End on 10,000,000
// records. Prints one "name value" pair a line for bench.py.
//
// Usage: bench_nav DIR [PLAYERS]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "data/dbfile.h"
#include "data/members.h"
#include "data/sysio.h"
#include "editor/qeledit.h"
#include "screen/scr.h"

namespace {

std::deque<int> g_keys;
int g_calls = 0;
std::vector<int> g_calls_at;  // file calls made when each key was asked for

void Fill(bool wait) {
    if (!wait) return;
    g_calls_at.push_back(g_calls);
    if (g_keys.empty()) {
        std::fputs("bench_nav: the key script ran dry\n", stderr);
        std::exit(1);
    }
    KbdPut(g_keys.front());
    g_keys.pop_front();
}

void NoDelay(int) {}

ssize_t CountedPread(int fd, void *buf, size_t n, off_t off) {
    g_calls++;
    return ::pread(fd, buf, n, off);
}

int CountedFstat(int fd, int64_t *size) {
    g_calls++;
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    *size = st.st_size;
    return 0;
}

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// A users.dat of n records whose names are "P<i>"; the last one is "Needle Lastplayer".
void WritePlayers(const std::string &path, int64_t n) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::vector<unsigned char> chunk;
    for (int64_t i = 0; i < n; i++) {
        static const Member &npc_nr = *FindMember(UserMembers(), "npc_nr");
        static const Member &name = *FindMember(UserMembers(), "name");
        static const Member &level = *FindMember(UserMembers(), "data.level");
        static const Member &cls = *FindMember(UserMembers(), "data.class");
        unsigned char img[USER_RECSIZE] = {};
        MemberSet(npc_nr, img, i);
        char *text = reinterpret_cast<char *>(img + name.off);
        if (i == n - 1)
            std::snprintf(text, name.width, "Needle Lastplayer");
        else
            std::snprintf(text, name.width, "P%lld", static_cast<long long>(i));
        MemberSet(level, img, 5);
        MemberSet(cls, img, 1);
        chunk.insert(chunk.end(), img, img + sizeof img);
        if (chunk.size() >= (4u << 20) || i == n - 1) {
            std::fwrite(chunk.data(), 1, chunk.size(), f);
            chunk.clear();
        }
    }
    std::fclose(f);
}

void Run(std::initializer_list<int> keys) {
    g_keys.assign(keys);
    g_calls_at.clear();
    PlayerEdit();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs("usage: bench_nav DIR [PLAYERS]\n", stderr);
        return 2;
    }
    char real[4096];
    if (::realpath(argv[1], real) == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    const std::string dir = real;
    const int64_t players = argc > 2 ? std::atoll(argv[2]) : 1000000;
    KbdSetFill(Fill);
    ScrSetDelay(NoDelay);
    static const SysIo counted = {CountedPread, nullptr, nullptr, CountedFstat,
                                  nullptr,      nullptr, nullptr};
    SysSetIo(&counted);

    // The find: "/", the text, Enter, and Q once it has found the last player.
    const std::string find_dir = dir + "/nav-find-" + std::to_string(players);
    ::mkdir(find_dir.c_str(), 0755);
    ::mkdir((find_dir + "/player").c_str(), 0755);
    const std::string users = find_dir + "/player/users.dat";
    struct stat st;
    if (::stat(users.c_str(), &st) != 0 || st.st_size != players * 144)
        WritePlayers(users, players);
    if (::chdir(find_dir.c_str()) != 0) {
        std::perror(find_dir.c_str());
        return 1;
    }
    double best_find = 1e9, best_read = 1e9;
    for (int round = 0; round < 3; round++) {
        const auto t0 = std::chrono::steady_clock::now();
        Run({'/', 'n', 'e', 'e', 'd', 'l', 'e', KEY_ENTER, 'q'});
        const auto t1 = std::chrono::steady_clock::now();
        const std::string border(reinterpret_cast<const char *>(ScrImage()) + 20 * 160, 160);
        std::string text;
        for (size_t c = 0; c < border.size(); c += 2) text += border[c];
        if (text.find(" #" + std::to_string(players - 1) + " of ") == std::string::npos) {
            std::fputs("bench_nav: the find did not reach the last player\n", stderr);
            return 1;
        }
        if (Ms(t0, t1) < best_find) best_find = Ms(t0, t1);

        const auto r0 = std::chrono::steady_clock::now();
        const int fd = ::open("player/users.dat", O_RDONLY);
        std::vector<unsigned char> buf(1 << 20);
        off_t off = 0;
        ssize_t got;
        while ((got = ::pread(fd, buf.data(), buf.size(), off)) > 0) off += got;
        ::close(fd);
        const auto r1 = std::chrono::steady_clock::now();
        if (Ms(r0, r1) < best_read) best_read = Ms(r0, r1);
    }
    std::printf("find_ms %.1f\nread_ms %.1f\n", best_find, best_read);

    // End on 10,000,000 records (a sparse file): the calls between End and the next key.
    const std::string end_dir = dir + "/nav-end";
    ::mkdir(end_dir.c_str(), 0755);
    ::mkdir((end_dir + "/player").c_str(), 0755);
    const std::string sparse = end_dir + "/player/users.dat";
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0 || ::ftruncate(fd, int64_t{10000000} * 144) != 0) {
        std::perror(sparse.c_str());
        return 1;
    }
    ::close(fd);
    if (::chdir(end_dir.c_str()) != 0) {
        std::perror(end_dir.c_str());
        return 1;
    }
    Run({KEY_DOWN, KEY_END, 'q'});
    std::printf("down_calls %d\nend_calls %d\n", g_calls_at[1] - g_calls_at[0],
                g_calls_at[2] - g_calls_at[1]);
    return 0;
}
