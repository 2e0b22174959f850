// A class whose strings are counted in parts, the blocks dealt to the parts
// in turn and the running totals handed from part to part through a relay,
// trains bit for bit as one model counting every string: here the parts
// are threads of one process linked by an in-process relay, as trelm-mpi
// links ranks.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hmm.h"
#include "model_fixtures.h"
#include "model_reports.h"
#include "pass_context.h"
#include "pass_engine.h"
#include "settings.h"
#include "training_loop.h"

namespace {

using fixtures::same_bits;

// Queues of messages between the parts, one for each sender and receiver.
class message_hub {
 public:
  explicit message_hub(int parts)
      : parts_(parts), queues_(static_cast<std::size_t>(parts * parts)) {}

  void send(int from, int to, std::vector<double> message) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue(from, to).push_back(std::move(message));
    arrived_.notify_all();
  }
  std::vector<double> receive(int from, int to) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [&] { return !queue(from, to).empty(); });
    std::vector<double> message = std::move(queue(from, to).front());
    queue(from, to).pop_front();
    return message;
  }
  int parts() const { return parts_; }

 private:
  std::deque<std::vector<double>>& queue(int from, int to) {
    return queues_[static_cast<std::size_t>(from * parts_ + to)];
  }

  int parts_;
  std::vector<std::deque<std::vector<double>>> queues_;
  std::mutex mutex_;
  std::condition_variable arrived_;
};

class thread_relay final : public pass_relay {
 public:
  thread_relay(message_hub& hub, int part) : hub_(hub), part_(part) {}

  bool counts_block(int block) const override { return block % hub_.parts() == part_; }
  void receive_running(int block, double* totals, std::size_t size) override {
    const int from = (block - 1) % hub_.parts();
    if (block == 0 || from == part_) return;
    take(hub_.receive(from, part_), totals, size);
  }
  void send_running(int block, int blocks, const double* totals, std::size_t size) override {
    const int to = (block + 1) % hub_.parts();
    if (block + 1 >= blocks || to == part_) return;
    hub_.send(part_, to, std::vector<double>(totals, totals + size));
  }
  void take_whole(int blocks, double* totals, std::size_t size) override {
    if (blocks == 0) return;
    const int root = (blocks - 1) % hub_.parts();
    if (root == part_) {
      for (int p = 0; p < hub_.parts(); ++p) {
        if (p != part_) hub_.send(part_, p, std::vector<double>(totals, totals + size));
      }
    } else {
      take(hub_.receive(root, part_), totals, size);
    }
  }

 private:
  static void take(const std::vector<double>& message, double* totals, std::size_t size) {
    ASSERT_EQ(message.size(), size);
    std::copy(message.begin(), message.end(), totals);
  }

  message_hub& hub_;
  int part_;
};

// What one part (or the whole model) ends with.
struct trained {
  std::vector<std::vector<double>> totals;  // after each of three passes
  std::vector<double> changes;
  std::string table;   // batch_train's output at report level 2
  std::string record;  // the model record after batch_train
};

// The random generator behind the initial models is one instance: the
// parts build their models one at a time.
std::mutex building;

std::unique_ptr<hmm> build(int N, int M, const pass_context& context) {
  std::lock_guard<std::mutex> lock(building);
  const model_reports_scope reports(*context.out, *context.err, context.report_level);
  return std::make_unique<hmm>(N, M, 41, 1);
}

trained train(int N, int M, const std::vector<sequence>& records, pass_relay* relay) {
  trained result;
  std::ostringstream out, err;
  pass_context context;
  context.relay = relay;
  context.out = &out;
  context.err = &err;
  {
    const std::unique_ptr<hmm> model = build(N, M, context);
    fixtures::scramble(*model, 97);
    model->load_string_matrix(records.data(), static_cast<int>(records.size()));
    model->alloc_training_matrices();
    pass_engine engine(*model, context);
    for (int pass = 0; pass < 3; ++pass) {
      engine.count_pass();
      result.totals.push_back(fixtures::pass_totals(*model));
      result.changes.push_back(model->reestimate());
    }
  }
  const std::unique_ptr<hmm> model = build(N, M, context);
  model->load_string_matrix(records.data(), static_cast<int>(records.size()));
  model->alloc_training_matrices();
  pass_engine engine(*model, context);
  training_settings rule;
  rule.threshold = 0.05;
  batch_train(engine, rule, model->string_num);
  result.table = out.str();
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* memory = open_memstream(&text, &size);
  model->dump_model(memory);
  std::fclose(memory);
  result.record.assign(text, size);
  std::free(text);
  return result;
}

TEST(PassRelay, PartsLinkedByARelayTrainAsOneModel) {
  const int saved_verbose = verbose;
  verbose = 2;  // the table's log-likelihoods go through the relay as well
  struct relay_case {
    int N, M, strings, longest;
  };
  // Several rounds of 64-string blocks with a short last one; fewer blocks
  // than parts; one block.
  const relay_case cases[] = {{4, 16, 700, 80}, {6, 40, 150, 120}, {3, 8, 20, 30}};
  std::mt19937 rng(5);
  for (const relay_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "N=" << c.N << " M=" << c.M << " strings=" << c.strings);
    const std::vector<sequence> records =
        fixtures::random_store(rng, c.N, c.M, c.strings, c.longest);
    const trained whole = train(c.N, c.M, records, nullptr);
    ASSERT_FALSE(whole.table.empty());
    for (const int parts : {1, 2, 3, 5}) {
      SCOPED_TRACE(testing::Message() << parts << " parts");
      message_hub hub(parts);
      std::vector<std::unique_ptr<thread_relay>> relays;
      std::vector<trained> results(static_cast<std::size_t>(parts));
      std::vector<std::thread> threads;
      for (int p = 0; p < parts; ++p) relays.push_back(std::make_unique<thread_relay>(hub, p));
      for (int p = 0; p < parts; ++p) {
        threads.emplace_back([&, p] {
          results[static_cast<std::size_t>(p)] =
              train(c.N, c.M, records, relays[static_cast<std::size_t>(p)].get());
        });
      }
      for (std::thread& thread : threads) thread.join();
      for (int p = 0; p < parts; ++p) {
        SCOPED_TRACE(testing::Message() << "part " << p);
        const trained& part = results[static_cast<std::size_t>(p)];
        ASSERT_EQ(part.totals.size(), whole.totals.size());
        for (std::size_t pass = 0; pass < whole.totals.size(); ++pass) {
          EXPECT_TRUE(same_bits(part.totals[pass], whole.totals[pass])) << "pass " << pass;
          EXPECT_TRUE(same_bits(part.changes[pass], whole.changes[pass])) << "pass " << pass;
        }
        EXPECT_EQ(part.table, whole.table);
        EXPECT_EQ(part.record, whole.record);
      }
    }
  }
  verbose = saved_verbose;
}

}  // namespace
