/*
 * Lets ranks join a class that another rank is training and share its passes. The owner queues the
 * helpers offered to it and admits them when it is asked whether the next pass is relayed.
 * Admission is a fixed exchange: the head, the helper's word that it has room, the symbols, the
 * lengths, and its word that it is ready. Each pass then opens with a message holding the list of
 * parts and the parameters, after which the parts hand the running totals on from block to block,
 * and the part of the last block returns them to the owner.
 */
#include "class_takeover.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <ostream>

#include "class_failure.h"
#include "class_step.h"
#include "fatal.h"
#include "hmm.h"
#include "model_parameters.h"
#include "pass_engine.h"
#include "running_sender.h"

namespace {

enum kind : int {
  kJoin = 0,
  kLengths = 1,
  kSymbols = 2,
  kReady = 3,
  kPass = 4,
  kRunning = 5,
  kWhole = 6,
  kKinds = 8
};

// Messages go to an endpoint of a rank: each of its training threads that
// takes part in a class has one, so several parts share a rank.
int tag_of(int kind, int endpoint) {
  // Eight tags for each endpoint keep the kinds apart: kPass at endpoint 3 is 4 + 8 * 3 = 28.
  return kind + kKinds * endpoint;
}

// A pass message: its kind (kEnd: the helper's part is over), the number of
// parts P, the receiver's part, the P parts' ranks and their P endpoints,
// then the parameters. A join's head: the strings, the owner's endpoint.
constexpr double kEnd = -1;
constexpr std::size_t kHead = 3;

// The helper's side of the relay: the parts as the owner's last pass
// message gave them.
class helper_relay final : public pass_relay {
 public:
  helper_relay(MPI_Comm comm, std::size_t running) : comm_(comm), sender_(running) {}
  pass_parts parts;

  bool counts_block(int block) const override { return parts.counts(block); }
  void receive_running(int block, double* totals, std::size_t size) override {
    parts.receive(comm_, block, totals, size);
  }
  void send_running(int block, int blocks, const double* totals, std::size_t size) override {
    parts.send(comm_, sender_, block, blocks, totals, size);
  }
  void take_whole(int blocks, double* totals, std::size_t size) override {
    parts.whole(comm_, sender_, blocks, totals, size);
  }

 private:
  MPI_Comm comm_;
  running_sender sender_;
};

// The strings the owner sent, as records of the class.
struct sent_records {
  sequence* records = nullptr;
  int count = 0;
  ~sent_records() { std::free(records); }
};

// Receives the strings of a join at endpoint `lane`, and the owner's
// endpoint: the head first (the number of strings and of symbols), then,
// once this part has told the owner it has the room, the strings. False
// when the owner declined instead, or when there was no room.
bool receive_strings(MPI_Comm comm, int owner, int lane, int class_id, sent_records& sent,
                     int& owner_endpoint) {
  int head[3] = {0, 0, 0};
  MPI_Recv(head, 3, MPI_INT, owner, tag_of(kJoin, lane), comm, MPI_STATUS_IGNORE);
  const int count = head[0];
  const int symbols = head[2];
  owner_endpoint = head[1];
  if (count < 0) return false;
  std::vector<std::int32_t> lengths;
  std::vector<std::int16_t> all;
  int room = 0;
  try {
    lengths.resize(static_cast<std::size_t>(count));
    all.resize(static_cast<std::size_t>(symbols));
    sent.records =
        static_cast<sequence*>(std::calloc(static_cast<std::size_t>(count) + 1, sizeof(sequence)));
    room = sent.records != nullptr ? 1 : 0;
  } catch (const std::bad_alloc&) {
    room = 0;
  }
  // Sent even when there is no room, because the owner waits for this answer before it does
  // anything more.
  MPI_Send(&room, 1, MPI_INT, owner, tag_of(kReady, owner_endpoint), comm);
  if (room == 0) return false;
  // The symbols are received before the lengths because the owner sends them in that order with
  // blocking sends, and the first may not return until it is matched.
  MPI_Recv(all.data(), symbols, MPI_INT16_T, owner, tag_of(kSymbols, lane), comm,
           MPI_STATUS_IGNORE);
  MPI_Recv(lengths.data(), count, MPI_INT32_T, owner, tag_of(kLengths, lane), comm,
           MPI_STATUS_IGNORE);
  sent.count = count;
  std::size_t at = 0;
  for (int r = 0; r < count; ++r) {
    sequence& record = sent.records[r];
    record.class_id = class_id;
    record.length = lengths[static_cast<std::size_t>(r)];
    for (int t = 0; t < record.length; ++t) record.symbols[t] = all[at++];
  }
  return true;
}

}  // namespace

int pass_parts::tag(int kind, int part) const {
  return tag_of(kind, endpoints[static_cast<std::size_t>(part)]);
}

// `block` must be one that this part counts. With 3 parts, block 4 belongs to part 1 and its
// totals come from part 0, which counted block 3. Block 0 has nothing before it, and a single part
// already has the totals in place.
void pass_parts::receive(MPI_Comm comm, int block, double* totals, std::size_t size) const {
  if (block == 0) return;
  const int from = (block - 1) % this->size();
  if (from == own) return;
  MPI_Recv(totals, message_count(size), MPI_DOUBLE, rank(from), tag(kRunning, own), comm,
           MPI_STATUS_IGNORE);
}

// With 3 parts and 8 blocks, the totals after block 6 go to part 1. Those after block 7, the last,
// are not sent here: they travel through whole.
void pass_parts::send(MPI_Comm comm, running_sender& sender, int block, int blocks,
                      const double* totals, std::size_t size) const {
  const int to = (block + 1) % this->size();
  if (block + 1 >= blocks || to == own) return;
  sender.send(totals, size, rank(to), tag(kRunning, to), comm);
}

// Only the part of the last block and the owner exchange the totals. With 3 parts, 8 blocks end at
// part 1, which sends them to part 0; 7 blocks end at part 0, which has them already.
void pass_parts::whole(MPI_Comm comm, running_sender& sender, int blocks, double* totals,
                       std::size_t size) const {
  sender.finish();
  if (blocks == 0) return;
  const int last = (blocks - 1) % this->size();
  if (last == own) {
    if (own != 0) {
      MPI_Send(totals, message_count(size), MPI_DOUBLE, rank(0), tag(kWhole, 0), comm);
    }
  } else if (own == 0) {
    MPI_Recv(totals, message_count(size), MPI_DOUBLE, rank(last), tag(kWhole, 0), comm,
             MPI_STATUS_IGNORE);
  }
}

bool takeover_possible() {
  int level = MPI_THREAD_SINGLE;
  MPI_Query_thread(&level);
  int limit = 0, found = 0;
  void* value = nullptr;
  MPI_Comm_get_attr(MPI_COMM_WORLD, MPI_TAG_UB, &value, &found);
  if (found != 0) limit = *static_cast<int*>(value);
  // The bound asked for is 8 + 8 * 1048576 = 8388616, above the tag of kWhole at the last
  // endpoint, 8388606.
  return level == MPI_THREAD_MULTIPLE && limit >= tag_of(kKinds, kMaxEndpoints);
}

// The strings are not copied, so `records` must outlive the relay. parameters_ allows each state 2
// values and 2 more for each symbol: 5 states and 4 symbols make 5 * 10 = 50.
owner_relay::owner_relay(MPI_Comm comm, const training_settings& settings, int class_id,
                         const sequence* records, int count, int endpoint)
    : comm_(comm),
      class_id_(class_id),
      records_(records),
      count_(count),
      endpoint_(endpoint),
      parameters_(static_cast<std::size_t>(states_of(settings, class_id)) *
                  (2 + 2 * static_cast<std::size_t>(settings.symbols))),
      sender_(pass_engine::running_total_count(states_of(settings, class_id), settings.symbols)) {
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  parts_.push_back({rank, endpoint});
  message_.resize(kHead + 2 + parameters_);
}

bool owner_relay::add_helper(int helper, int lane) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  waiting_.push_back({helper, lane});
  return true;
}

// The flag and the queue change under one lock, so a late helper is either declined here or
// refused by add_helper, never left waiting. The messages go out after the lock is released, so
// that a slow send does not hold up add_helper. A second call, such as the destructor's, returns
// at once.
void owner_relay::close() {
  std::vector<endpoint> waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    closed_ = true;
    waiting.swap(waiting_);
  }
  for (const endpoint& helper : waiting) decline_helper(comm_, helper.rank, helper.lane);
  const double end = kEnd;
  for (std::size_t p = 1; p < parts_.size(); ++p) {
    MPI_Send(&end, 1, MPI_DOUBLE, parts_[p].rank, tag_of(kPass, parts_[p].lane), comm_);
  }
  parts_.resize(1);
}

// Sends the class's strings to `helper`; true when it is ready to count.
bool owner_relay::join(const endpoint& helper) {
  std::vector<std::int32_t> lengths;
  std::vector<std::int16_t> symbols;
  for (int r = 0; r < count_; ++r) {
    const sequence& record = records_[r];
    if (record.class_id != class_id_) continue;
    lengths.push_back(record.length);
    // A negative length is stored as read, with no symbol.
    symbols.insert(symbols.end(), record.symbols, record.symbols + std::max(record.length, 0));
  }
  // Room for the pass messages with this helper among the parts.
  message_.resize(kHead + 2 * (parts_.size() + 1) + parameters_);
  if (symbols.size() > static_cast<std::size_t>(INT_MAX)) {
    decline_helper(comm_, helper.rank, helper.lane);
    return false;
  }
  int head[3] = {static_cast<int>(lengths.size()), endpoint_, static_cast<int>(symbols.size())};
  MPI_Send(head, 3, MPI_INT, helper.rank, tag_of(kJoin, helper.lane), comm_);
  // The helper says first whether it has the room for the strings.
  int room = 0;
  // Helpers on one rank answer this owner with the same tag; joining them one after another keeps
  // their answers apart.
  MPI_Recv(&room, 1, MPI_INT, helper.rank, tag_of(kReady, endpoint_), comm_, MPI_STATUS_IGNORE);
  // The helper has already left after this answer, so it is not sent a refusal as well.
  if (room == 0) return false;
  MPI_Send(symbols.data(), head[2], MPI_INT16_T, helper.rank, tag_of(kSymbols, helper.lane), comm_);
  MPI_Send(lengths.data(), head[0], MPI_INT32_T, helper.rank, tag_of(kLengths, helper.lane), comm_);
  int ready = 0;
  MPI_Recv(&ready, 1, MPI_INT, helper.rank, tag_of(kReady, endpoint_), comm_, MPI_STATUS_IGNORE);
  return ready != 0;
}

bool owner_relay::relays_pass() {
  std::vector<endpoint> waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting.swap(waiting_);
  }
  for (const endpoint& helper : waiting) {
    bool joined = false;
    try {
      joined = join(helper);
    } catch (const std::bad_alloc&) {
      // Nothing was sent: the helper still waits for the strings.
      decline_helper(comm_, helper.rank, helper.lane);
    }
    if (joined) parts_.push_back(helper);
  }
  return parts_.size() > 1;
}

// Fixes the parts for the whole pass; a helper queued meanwhile has to wait for the next. With 3
// parts the ranks fill places 3 to 5 of the message, the endpoints 6 to 8, and the parameters
// start at 9.
void owner_relay::start_pass(pass_kind kind, const double* parameters, std::size_t size) {
  const std::size_t parts = parts_.size();
  const std::size_t length = kHead + 2 * parts + size;
  if (length > message_.size()) fatal_no_memory("pass parameters");
  message_[0] = kind;
  message_[1] = static_cast<double>(parts);
  for (std::size_t p = 0; p < parts; ++p) {
    message_[kHead + p] = parts_[p].rank;
    message_[kHead + parts + p] = parts_[p].lane;
  }
  std::copy(parameters, parameters + size, message_.begin() + static_cast<long>(kHead + 2 * parts));
  for (std::size_t p = 1; p < parts; ++p) {
    // One buffer serves all helpers: only the receiver's part differs, and once a blocking send
    // returns the buffer may be changed.
    message_[2] = static_cast<double>(p);
    MPI_Send(message_.data(), message_count(length), MPI_DOUBLE, parts_[p].rank,
             tag_of(kPass, parts_[p].lane), comm_);
  }
  pass_.ranks.resize(parts);
  pass_.endpoints.resize(parts);
  for (std::size_t p = 0; p < parts; ++p) {
    pass_.ranks[p] = parts_[p].rank;
    pass_.endpoints[p] = parts_[p].lane;
  }
}

bool owner_relay::counts_block(int block) const {
  return pass_.counts(block);
}

void owner_relay::receive_running(int block, double* totals, std::size_t size) {
  pass_.receive(comm_, block, totals, size);
}

void owner_relay::send_running(int block, int blocks, const double* totals, std::size_t size) {
  pass_.send(comm_, sender_, block, blocks, totals, size);
}

void owner_relay::take_whole(int blocks, double* totals, std::size_t size) {
  pass_.whole(comm_, sender_, blocks, totals, size);
}

void help_class(MPI_Comm comm, const training_settings& settings, int class_id, int owner, int lane,
                std::mutex* building) {
  sent_records sent;
  helper_relay relay(
      comm, pass_engine::running_total_count(states_of(settings, class_id), settings.symbols));
  // A stream without a buffer drops what is written to it, so the helper's copy of the training
  // setup reports nothing.
  std::ostream nowhere(nullptr);
  pass_context context;
  context.relay = &relay;
  context.out = &nowhere;
  context.err = &nowhere;
  const class_setup setup(settings, context);
  std::unique_ptr<hmm> model;
  std::unique_ptr<pass_engine> engine;
  std::vector<double> message;
  bool declined = false;
  int owner_endpoint = 0;
  const int failure = run_reporting_failure(nowhere, [&] {
    declined = !receive_strings(comm, owner, lane, class_id, sent, owner_endpoint);
    if (declined) return;
    model = build_class_model(setup, class_id, building);
    prepare_class(setup, *model, sent.records, sent.count);
    if (model->string_num == 0) return;
    engine.reset(new (std::nothrow) pass_engine(*model, setup.context));
    if (!engine) fatal_no_memory("pass_engine");
  });
  // This also covers the lack of room already told to the owner, which then expects no second
  // answer.
  if (declined) return;
  // A negative status means that nothing failed. With no string to train the helper says it is not
  // ready, and the owner goes on without it.
  int ready = failure < 0 && model->string_num > 0 ? 1 : 0;
  MPI_Send(&ready, 1, MPI_INT, owner, tag_of(kReady, owner_endpoint), comm);
  if (ready == 0) return;
  for (;;) {
    MPI_Status status;
    // The length varies: an end is a single value, and a pass message grows by two values for each
    // part. Probing first gives the size to make room for, and as the endpoint is this thread's
    // own, the message probed is the one then received.
    MPI_Probe(owner, tag_of(kPass, lane), comm, &status);
    int length = 0;
    MPI_Get_count(&status, MPI_DOUBLE, &length);
    try {
      message.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
      fatal_no_memory("pass parameters");
    }
    MPI_Recv(message.data(), length, MPI_DOUBLE, owner, tag_of(kPass, lane), comm,
             MPI_STATUS_IGNORE);
    if (message[0] == kEnd) return;
    const std::size_t parts = static_cast<std::size_t>(message[1]);
    relay.parts.ranks.assign(message.begin() + kHead, message.begin() + kHead + parts);
    relay.parts.endpoints.assign(message.begin() + kHead + parts,
                                 message.begin() + kHead + 2 * parts);
    relay.parts.own = static_cast<int>(message[2]);
    parameters_from(*model, message.data() + kHead + 2 * parts);
    const auto kind = static_cast<pass_relay::pass_kind>(message[0]);
    if (kind == pass_relay::score_pass) {
      engine->score_relayed_part();
    } else {
      engine->count_relayed_part(kind == pass_relay::scored_count_pass);
    }
  }
}

// The refusal has the form of a join's head with a count of -1, so the helper waits for one kind
// of message, whichever answer comes.
void decline_helper(MPI_Comm comm, int helper, int lane) {
  int head[3] = {-1, 0, 0};
  MPI_Send(head, 3, MPI_INT, helper, tag_of(kJoin, lane), comm);
}
