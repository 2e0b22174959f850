// The global settings of a run, with their defaults. They are written once
// by option parsing and read-only afterwards.
#pragma once

extern int StateNum;                  // -s: number of states N of every model
extern int SymbolNum;                 // -n: number of symbols M (codebook size)
extern int Single;                    // -i: class label of the only model to train; 0 trains all
extern int Seed;                      // -S: seed of the generator for every initial model
extern float DeltaProb;               // -e: convergence threshold of training
extern int verbose;                   // each -v adds 1: the report level
extern const char* SequenceFileName;  // first operand
extern const char* ModelFileName;     // second operand
