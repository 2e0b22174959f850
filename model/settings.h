// The global settings of trelm's command line, with their defaults. trelm's
// option parser (which trelm-mpi shares) writes them once; each program
// then copies what decides its models and reports into a training_settings
// value, which is all the training core reads. A model built without a
// report level of its own reports at `verbose`, as do the model-file
// reader's messages.
#pragma once

// The values of the settings before option parsing, defined here alone.
inline constexpr int kDefaultStateNum = 6;
inline constexpr int kDefaultSymbolNum = 32;
inline constexpr int kDefaultSingle = 0;
inline constexpr int kDefaultSeed = 9373;
inline constexpr float kDefaultDeltaProb = 0.01f;
// The most passes of one model's training (--max-passes).
inline constexpr int kDefaultMaxPasses = 10000;

extern int StateNum;                  // -s: number of states N of every model
extern int SymbolNum;                 // -n: number of symbols M (codebook size)
extern int Single;                    // -i: class label of the only model to train; 0 trains all
extern int Seed;                      // -S: seed of the generator for every initial model
extern float DeltaProb;               // -e: convergence threshold of training
extern int verbose;                   // each -v adds 1: the report level
extern bool Resume;                   // --resume: keep a journal and continue the run it holds
extern const char* SequenceFileName;  // first operand
extern const char* ModelFileName;     // second operand

// Puts every setting above back to its value before option parsing, for a
// harness that runs a program's driver again in the same process. A new
// setting is reset here too.
void restore_default_settings();
