#include "settings.h"

int StateNum = 6;
int SymbolNum = 32;
int Single = 0;
int Seed = 9373;
float DeltaProb = 0.01f;
int verbose = 0;
bool Resume = false;
const char* SequenceFileName = nullptr;
const char* ModelFileName = nullptr;
