/*
 * Trains one model per number of states, set, fold and class on a work pool and leaves its scores
 * of the fold's held-out strings in fold_scores. train_fold_models sizes the arrays, submits one
 * model_task per model and waits; the tasks call one shared fold_trainer, which builds, trains and
 * scores. Tasks write to cells of their own, so the result arrays need no lock, while the
 * counters, the failure flag and the progress line share one mutex. A failure stops models not yet
 * begun, and its messages are printed after all tasks have ended.
 */
#include "fold_training.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>

#include "allocation.h"
#include "class_failure.h"
#include "class_step.h"
#include "fatal.h"
#include "fold_progress.h"
#include "held_out_scores.h"
#include "hmm.h"
#include "pass_context.h"
#include "work_pool.h"

namespace {

// All indices count from 0. A seed equal to setup.seed_count() stands for the segmental set, which
// comes after the seeds.
struct model_task {
  int state_choice;
  int seed;
  int fold;
  int class_index;
};

struct task_outcome {
  int failure = -1;  // exit status of a fatal error, -1 when none
  std::string messages;
};

// One instance serves all tasks, so run must stay callable from several threads at once: a task
// changes only its own outcome and its own cells of out_, and draw_mutex_ is there for the
// building of models.
class fold_trainer {
 public:
  fold_trainer(const sequence* records, int count, const fold_plan& plan,
               const selection_setup& setup, fold_scores& out, work_pool* pass_pool)
      : records_(records),
        count_(count),
        plan_(plan),
        setup_(setup),
        out_(out),
        pass_pool_(pass_pool) {}

  // Trains the model of `task` and scores its fold's held-out strings.
  void run(const model_task& task, task_outcome& outcome) {
    // Streams of the task's own keep the messages of models trained side by side apart.
    std::ostringstream out;
    std::ostringstream err;
    pass_context context;
    context.pool = pass_pool_;
    context.interrupt = setup_.training.interrupt;
    context.out = &out;
    context.err = &err;
    outcome.failure = run_reporting_failure(err, [&] { train_and_score(task, context); });
    // Only a failure's messages are kept; a fold's warnings (a class
    // without strings) are trelm's own to give.
    if (outcome.failure >= 0) outcome.messages = err.str();
  }

 private:
  void train_and_score(const model_task& task, const pass_context& context) {
    const int class_id = task.class_index + 1;
    training_settings settings = setup_.training;
    settings.states = setup_.states[static_cast<std::size_t>(task.state_choice)];
    settings.report_level = 0;
    // With three seeds, 0 to 2 start from random models seeded S, S+1 and S+2, and 3 is the
    // segmental one, which keeps S itself.
    const bool segmental = task.seed == setup_.seed_count();
    settings.seed = setup_.training.seed + (segmental ? 0 : task.seed);
    settings.init = segmental ? initial_model::segmental : initial_model::random;
    const class_setup setup(settings, context);
    const std::unique_ptr<hmm> model = build_class_model(setup, class_id, &draw_mutex_);
    // Timed from here: the wait for the generator is not training.
    const auto start = std::chrono::steady_clock::now();
    const int class_strings = load_training_strings(setup, *model, class_id, task.fold);
    const bool trained = !settings.trained_only || model->string_num > 0;
    if (trained) train_class(setup, *model, class_strings);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const std::size_t set =
        static_cast<std::size_t>(task.state_choice) * setup_.set_count() + task.seed;
    const std::size_t classes = static_cast<std::size_t>(plan_.class_count);
    // With 3 sets per number of states, 5 folds and 10 classes, state choice 1, seed 2, fold 1 and
    // class index 4 give set 5 and cell (5 * 5 + 1) * 10 + 4 = 264, as model_seconds reads it.
    out_.seconds[(set * plan_.fold_count + task.fold) * classes + task.class_index] = took.count();
    const int first = plan_.fold_start[task.fold];
    const int held = plan_.fold_start[task.fold + 1] - first;
    // A row holds all classes' scores of one held-out string, so this model fills one column, in
    // steps of `classes`. fold_start[fold_count] is the number of held-out strings, hence the rows
    // of one set.
    double* column = out_.scores + (set * plan_.fold_start[plan_.fold_count] + first) * classes +
                     task.class_index;
    if (trained) {
      score_strings(*model, plan_.held + first, held, column, classes);
    } else {
      for (int h = 0; h < held; ++h) column[static_cast<std::size_t>(h) * classes] = std::nan("");
    }
  }

  int load_training_strings(const class_setup& setup, hmm& model, int class_id, int fold) {
    const std::size_t room = static_cast<std::size_t>(plan_.class_size[class_id - 1]);
    sequence* strings = alloc_array<sequence>(room, "training strings");
    const std::unique_ptr<sequence, decltype(&std::free)> owner(strings, &std::free);
    const int taken = gather_training_strings(plan_, records_, count_, class_id, fold, strings);
    return prepare_class(setup, model, strings, taken);
  }

  const sequence* records_;
  int count_;
  const fold_plan& plan_;
  const selection_setup& setup_;
  fold_scores& out_;
  work_pool* pass_pool_;  // shared by the strings of a pass, or null
  std::mutex draw_mutex_;
};

// Multiplies step by step, so that an overflow ends in the memory message and not in an array too
// small; a factor not needed is passed as 1.
std::size_t checked_size(std::size_t a, std::size_t b, std::size_t c, std::size_t d) {
  std::size_t ab = 0, abc = 0, all = 0;
  if (!checked_product(a, b, ab) || !checked_product(ab, c, abc) || !checked_product(abc, d, all)) {
    fatal_no_memory("scores");
  }
  return all;
}

}  // namespace

int train_fold_models(const sequence* records, int count, const fold_plan& plan,
                      const selection_setup& setup, fold_scores& out) {
  const int threads = setup.threads;
  const int per_states = setup.set_count();
  const int state_choices = static_cast<int>(setup.states.size());
  const std::size_t sets = static_cast<std::size_t>(state_choices) * per_states;
  const std::size_t classes = static_cast<std::size_t>(plan.class_count);
  const std::size_t folds = static_cast<std::size_t>(plan.fold_count);
  out.seed_count = per_states;
  out.fold_count = plan.fold_count;
  out.held_total = plan.fold_start[plan.fold_count];
  out.class_count = plan.class_count;
  out.scores = alloc_array<double>(
      checked_size(sets, static_cast<std::size_t>(out.held_total), classes, 1), "scores");
  const std::size_t models = checked_size(sets, folds, classes, 1);
  out.seconds = alloc_array<double>(models, "scores");
  task_outcome* outcomes = new (std::nothrow) task_outcome[models];
  if (outcomes == nullptr) fatal_no_memory("scores");
  const std::unique_ptr<task_outcome[]> owner(outcomes);

  std::mutex mutex;
  std::condition_variable finished;
  std::size_t submitted = 0;
  std::size_t done = 0;
  bool failed = false;
  bool out_of_memory = false;
  fold_progress progress(setup.progress, state_choices, setup.ensemble_sizes.data(),
                         static_cast<int>(setup.ensemble_sizes.size()), per_states, plan.fold_count,
                         plan.class_count);
  {
    // One thread: a pool without workers runs each task as it is handed
    // over.
    work_pool pool(threads > 1 ? threads : 0);
    // With models enough to keep every thread busy, each trains on one
    // thread: splitting its passes as well would only add waiting.
    const bool share_passes =
        pool.thread_count() > 0 && models < 2 * static_cast<std::size_t>(pool.thread_count());
    // With 4 workers, 7 models share the pool for their passes and 8 do not. The trainer is
    // declared after the pool and so destroyed before it, which is why the wait below must see
    // every task end.
    fold_trainer trainer(records, count, plan, setup, out, share_passes ? &pool : nullptr);
    const int pool_threads = pool.thread_count();
    auto run_task = [&](const model_task& task, std::size_t index) {
      bool skip = false;
      {
        // Held only for the look at the flag; kept through run, it would let just one model train
        // at a time.
        std::lock_guard<std::mutex> lock(mutex);
        skip = failed;
      }
      // After a failure the models not begun are left alone.
      if (!skip) trainer.run(task, outcomes[index]);
      std::lock_guard<std::mutex> lock(mutex);
      if (outcomes[index].failure >= 0) failed = true;
      // Skipped tasks count too, or the wait for done == submitted would not end after a failure.
      ++done;
      progress.model_done(task.state_choice, task.seed, task.fold);
      // Without workers the tasks run here, on the thread that draws.
      if (pool_threads == 0) progress.draw_if_due();
      finished.notify_all();
    };
    try {
      // The largest models first, so that the last to finish are small.
      for (int s = state_choices - 1; s >= 0; --s) {
        for (int seed = 0; seed < per_states; ++seed) {
          for (int f = 0; f < plan.fold_count; ++f) {
            for (int c = 0; c < plan.class_count; ++c) {
              const model_task task{s, seed, f, c};
              // Numbered by ascending states whatever the order of submission; the search for a
              // failure and the layout of out.seconds both follow this order.
              const std::size_t index =
                  ((static_cast<std::size_t>(s) * per_states + seed) * folds + f) * classes + c;
              pool.submit([&run_task, task, index] { run_task(task, index); });
              // Locked after submit, not around it: a pool without workers runs the task inside
              // submit, and run_task takes this mutex itself. A task whose submit threw is not
              // counted.
              std::lock_guard<std::mutex> lock(mutex);
              ++submitted;
            }
          }
        }
      }
    } catch (const std::bad_alloc&) {
      // The queue could not take a task: the ones queued are skipped.
      std::lock_guard<std::mutex> lock(mutex);
      failed = true;
      out_of_memory = true;
    }
    // Every task handed over has finished before the trainer goes.
    std::unique_lock<std::mutex> lock(mutex);
    // Wakes about every 100 ms to redraw the line, even while no model finishes.
    while (!finished.wait_for(lock, std::chrono::milliseconds(100),
                              [&] { return done == submitted; })) {
      progress.draw_if_due();
    }
  }
  progress.erase();
  if (out_of_memory) fatal_no_memory("selection");
  // The lowest index is reported, not the failure that came first in time.
  for (std::size_t m = 0; m < models; ++m) {
    if (outcomes[m].failure < 0) continue;
    std::cerr << outcomes[m].messages;
    return outcomes[m].failure;
  }
  return 0;
}

void release_fold_scores(fold_scores& scores) {
  release_array(scores.scores);
  release_array(scores.seconds);
}
