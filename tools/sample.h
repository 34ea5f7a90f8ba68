// qeltool sample: a realistic data set made from a seed, the same bytes for the same seed.
#pragma once

#include <cstdint>
#include <string>

#include "tools/kinds.h"

// Makes the file of every kind that draws samples (users.dat, items.dun and bank.dat below
// dir/player) for `players` players, the same bytes for the same seed. Refuses to replace existing
// files unless force. Returns an exit code; msg receives what went wrong.
int MakeSample(const char *dir, int64_t players, uint64_t seed, bool force, std::string &msg,
               const KindTable &kinds = Kinds());
// How sample draws a player, the items it owns and its bank account, in this order.
void SampleUser(SampleDraw &d, int64_t i, unsigned char *img);
void SampleItems(SampleDraw &d, int64_t i, unsigned char *img);
void SampleAccount(SampleDraw &d, int64_t i, unsigned char *img);
