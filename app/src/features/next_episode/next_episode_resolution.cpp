/*
 * Settles which stream follows the playing one by racing the stream events against a cancel and a
 * time limit. A sibling file from the matcher ends the work before anything is opened. Otherwise
 * events fill a shared candidate list until one of them decides, and the matcher chooses from what
 * has arrived. The state is held by shared pointer, so the coroutine and its callbacks keep it
 * alive without the object that started them. A finished run leaves the state cancelled, so a
 * second resolve() answers nothing.
 */
#include "features/next_episode/next_episode_resolution.h"

#include "async/timer.h"

#include <QList>

#include <variant>

namespace tavro::next_episode {

struct NextEpisodeResolution::State {
  NextEpisodeMatcher matcher;
  std::chrono::milliseconds limit;
  Completer<void> cancelled;
  std::optional<Future<void>> cancelling;
  std::optional<AddonSubscription> subscription;
};

NextEpisodeResolution::NextEpisodeResolution(NextEpisodeMatcher matcher, std::chrono::milliseconds limit)
    : state_(std::make_shared<State>(State{std::move(matcher), limit, Completer<void>(), std::nullopt, std::nullopt})) {}

const NextEpisodeMatcher &NextEpisodeResolution::matcher() const { return state_->matcher; }

bool NextEpisodeResolution::isCancelled() const { return state_->cancelled.isCompleted(); }

Future<void> NextEpisodeResolution::cancel() { return cancelState(state_); }

Future<void> NextEpisodeResolution::cancelState(const std::shared_ptr<State> &state) {
  if (!state->cancelled.isCompleted()) state->cancelled.complete();
  // The first call stores the subscription's cancel and later calls return that same future, so
  // the subscription is cancelled once however many callers there are.
  if (!state->cancelling) {
    state->cancelling = state->subscription ? state->subscription->cancel() : Future<void>::ready();
    // Whoever cancels may not wait for it; a failing cancel changes nothing here.
    state->cancelling->state()->markObserved();
  }
  return *state->cancelling;
}

Future<std::optional<StreamCandidate>> NextEpisodeResolution::resolve(Open open) { return run(state_, std::move(open)); }

Future<std::optional<StreamCandidate>> NextEpisodeResolution::run(std::shared_ptr<State> state, Open open) {
  if (state->cancelled.isCompleted()) co_return std::nullopt;
  if (std::optional<StreamCandidate> sibling = state->matcher.fromPack()) {
    co_await cancelState(state);
    co_return sibling;
  }
  auto candidates = std::make_shared<QList<StreamCandidate>>();
  // true: ready to choose; false: nothing will be chosen.
  Completer<bool> outcome;
  // Several events can decide, but only the first counts: the stream's end after a
  // StreamsDoneEvent cannot turn true into false.
  auto decide = [outcome](bool ready) mutable {
    if (!outcome.isCompleted()) outcome.complete(ready);
  };
  std::optional<StreamCandidate> answer;
  try {
    state->subscription = open().listen(
        [state, candidates, decide](const StreamsEvent &event) mutable {
          if (const auto *group = std::get_if<StreamsGroupEvent>(&event)) {
            for (const StreamEntry &stream : group->group.streams) candidates->append({group->group, stream});
          } else if (const auto *provider = std::get_if<StreamsProviderDoneEvent>(&event)) {
            // The playing stream's add-on has answered: decide early when the choice is clear.
            if (state->matcher.sameAddon(provider->transportUrl) && state->matcher.choose(*candidates)) decide(true);
          } else if (std::holds_alternative<StreamsDoneEvent>(event)) {
            decide(true);
          }
          // Group errors and skipped add-ons change nothing.
        },
        [decide](std::exception_ptr) mutable { decide(false); }, [decide]() mutable { decide(false); });
    // The first of the outcome, the cancel and the limit.
    Completer<bool> first;
    auto settle = [first](bool ready) mutable {
      if (!first.isCompleted()) first.complete(ready);
    };
    outcome.future().then([settle](bool ready) mutable { settle(ready); }, [settle](std::exception_ptr) mutable {
      settle(false);
    });
    state->cancelled.future().then([settle]() mutable { settle(false); }, [settle](std::exception_ptr) mutable {
      settle(false);
    });
    // Running out of time settles with false, so the candidates gathered by then are dropped, not
    // chosen from.
    Timer limit = Timer::singleShot(state->limit, [settle]() mutable { settle(false); });
    const bool ready = co_await first.future();
    limit.cancel();
    // A cancel can arrive after the race was settled with true, so it is checked once more before
    // choosing.
    if (ready && !state->cancelled.isCompleted()) answer = state->matcher.choose(*candidates);
  } catch (...) {
    // A resolution that cannot be opened or read chooses nothing.
    answer.reset();
  }
  // This stands after the handler because co_await is not allowed inside a catch block; failed and
  // successful runs both pass here.
  co_await cancelState(state);
  co_return answer;
}

}  // namespace tavro::next_episode
