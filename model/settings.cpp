/*
 * Holds the single definition of each global setting and writes the same starting values again on
 * restore, so a setting added or changed needs both lists kept in step.
 */
#include "settings.h"

int StateNum = kDefaultStateNum;
int SymbolNum = kDefaultSymbolNum;
int Single = kDefaultSingle;
int Seed = kDefaultSeed;
float DeltaProb = kDefaultDeltaProb;
int verbose = 0;
bool Resume = false;
const char* SequenceFileName = nullptr;
const char* ModelFileName = nullptr;

void restore_default_settings() {
  StateNum = kDefaultStateNum;
  SymbolNum = kDefaultSymbolNum;
  Single = kDefaultSingle;
  Seed = kDefaultSeed;
  DeltaProb = kDefaultDeltaProb;
  verbose = 0;
  Resume = false;
  SequenceFileName = nullptr;
  ModelFileName = nullptr;
}
