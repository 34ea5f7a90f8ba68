// The reference of the start-up benchmark: a program that only takes over the terminal
// with ncurses, shows an empty screen once and gives the terminal back.
#include <curses.h>

#include <clocale>

int main() {
    std::setlocale(LC_ALL, "");
    initscr();
    refresh();
    endwin();
    return 0;
}
