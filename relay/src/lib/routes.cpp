/*
 * Turns one parsed request into a reply; a path other than health or sync gets 404 before
 * admission is asked. Both known paths go through admitRequest, which identifies the caller, asks
 * the admission table, runs the optional preparation, takes a permit if one is wanted, and then
 * runs the inner handler. The stages share the RequestContext: preparation stores the decoded body
 * there, admission the caller and the permit, and the sync handler needs all three. The health
 * probe and the sync transaction run on the blocking pool.
 */
#include "routes.hpp"

#include "maintenance.hpp"
#include "run_blocking.hpp"
#include "sync_exchange.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>

namespace tavro::relay {

namespace asio = boost::asio;

namespace {

std::string_view pathOf(std::string_view target)
{
    // Without a '?' find returns npos, and substr then gives the whole target; "/v1/sync?a=1"
    // gives "/v1/sync". The view points into the target, which must outlive it.
    return target.substr(0, target.find('?'));
}

Reply methodNotAllowed(const char* allow)
{
    Reply r;
    r.status = 405;
    r.headers.emplace_back("allow", allow);
    return r;
}

} // namespace

Reply statusReply(unsigned status)
{
    Reply r;
    r.status = status;
    return r;
}

Reply errorReply(const RelayError& error)
{
    Reply r;
    r.status = error.status;
    if (error.code) {
        r.contentType = "application/json";
        r.body = encodeErrorBody(*error.code);
    }
    return r;
}

Reply retryReply(unsigned status)
{
    Reply r;
    r.status = status;
    r.headers.emplace_back("retry-after", "1");
    return r;
}

Reply textReply(unsigned status, std::string body)
{
    Reply r;
    r.status = status;
    r.contentType = kTextPlain;
    r.body = std::move(body);
    return r;
}

asio::awaitable<Reply> routeRequest(RelayState state, RequestPtr request)
{
    auto path = pathOf(request->target);
    if (path == kHealthPath) {
        // Lambdas stay out of co_await expressions: GCC 12 destroys such temporaries twice.
        InnerHandling inner = [state](RequestPtr req) -> asio::awaitable<Reply> {
            if (req->method != Method::Get && req->method != Method::Head)
                co_return methodNotAllowed("GET,HEAD");
            co_return co_await handleHealth(state);
        };
        // The probe needs no permit: busy or stalled sync work must not make a healthy relay look down.
        AdmitOptions options;
        options.takesPermit = false;
        co_return co_await admitRequest(state, request, std::move(inner), std::move(options));
    }
    if (path == kSyncPath) {
        AdmitOptions options;
        options.prepare = [state](RequestPtr req) -> asio::awaitable<std::optional<Reply>> {
            // The method is checked after the caller is admitted but before the body is read, so a
            // wrong method costs neither a body read nor a permit.
            if (req->method != Method::Post)
                co_return methodNotAllowed("POST");
            auto decoded = co_await decodeSyncRequest(req, state.limits.max_body_bytes);
            if (auto* rejection = std::get_if<Reply>(&decoded))
                co_return std::move(*rejection);
            req->syncRequest = std::get<SyncRequest>(std::move(decoded));
            co_return std::nullopt;
        };
        InnerHandling inner = [state](RequestPtr req) -> asio::awaitable<Reply> {
            if (!req->caller || !req->permit || !req->syncRequest)
                co_return textReply(500, "request reached the sync handler without admission");
            SyncRequest syncRequest = std::move(*req->syncRequest);
            req->syncRequest.reset();
            Caller caller = *req->caller;
            PermitHold permit = req->permit;
            co_return co_await handleSync(state, std::move(permit), std::move(caller), std::move(syncRequest));
        };
        co_return co_await admitRequest(state, request, std::move(inner), std::move(options));
    }
    co_return statusReply(404);
}

namespace {

// Runs `work` as its own task so that the request deadline can leave it behind; work it handed to the
// blocking pool runs on (keeping its permit) until it ends. nullopt: the deadline passed first.
template <typename T>
asio::awaitable<std::optional<T>> withinDeadline(RelayState state, std::function<asio::awaitable<T>()> work,
                                                 T onFailure)
{
    // Shared by the waiting coroutine and the spawned task, since either may end first: after a
    // missed deadline the task still writes its result and cancels the timer here.
    struct Pending {
        explicit Pending(asio::any_io_executor ex) : timer(std::move(ex)) {}
        asio::steady_timer timer;
        std::optional<T> result;
    };
    auto ex = co_await asio::this_coro::executor;
    auto pending = std::make_shared<Pending>(ex);
    pending->timer.expires_after(state.timing.requestDeadline);
    // The task's closure owns `work`, which must live until its awaitable ends, because a
    // coroutine lambda reads its captures from the closure object and not from its own frame.
    asio::co_spawn(
        ex,
        [pending, work = std::move(work), onFailure = std::move(onFailure)]() -> asio::awaitable<void> {
            T result;
            try {
                result = co_await work();
            } catch (...) {
                // Without this, a throw would leave the result empty and the waiter would sit
                // until the deadline, as `detached` drops the exception.
                result = onFailure;
            }
            // The result goes in before the cancel: the cancelled wait wakes with an error code,
            // and the loop then tests the result. Work that finishes before the wait has begun is
            // seen by the same test.
            pending->result = std::move(result);
            pending->timer.cancel();
        },
        asio::detached);
    while (!pending->result) {
        boost::system::error_code ec;
        co_await pending->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (!ec)
            break; // the deadline passed
    }
    co_return std::move(pending->result);
}

// The abandoned task may still be reading this request's body, so the connection is closed along
// with the 408.
Reply lateReply()
{
    Reply reply;
    reply.status = 408;
    reply.closeConnection = true;
    return reply;
}

} // namespace

// Each return after admission releases the guard first, so a new early exit must do so too. The
// deadline starts afresh for preparation and for the handler, with the permit wait between them:
// with a deadline of 10 s and a permit wait of 2 s, a request could take about 22 s.
asio::awaitable<Reply> admitRequest(RelayState state, RequestPtr request, InnerHandling inner, AdmitOptions options)
{
    auto address = identifyCaller(request->peer, request->forwardedFor);
    request->caller = Caller{callerKey(address)};
    if (state.admission->poisoned())
        co_return textReply(503, "unhealthy: admission table poisoned");
    auto guard = state.admission->admit(request->caller->key, state.clock->now());
    if (!guard)
        co_return retryReply(429);
    if (options.prepare) {
        std::function<asio::awaitable<std::optional<Reply>>()> prepare = [prepare = std::move(options.prepare),
                                                                          request] { return prepare(request); };
        std::optional<Reply> prepareFailed = statusReply(500);
        auto prepared = co_await withinDeadline<std::optional<Reply>>(state, std::move(prepare), prepareFailed);
        // Two levels of optional: an empty outer one means the deadline passed, an empty inner one
        // means preparation succeeded, and a filled inner one is the reply that ends the request.
        if (!prepared || *prepared) {
            guard->release();
            co_return prepared ? std::move(**prepared) : lateReply();
        }
    }
    if (options.takesPermit) {
        auto permit = co_await state.permits->acquire(state.limits.permit_wait);
        if (!permit) {
            guard->release();
            co_return retryReply(503);
        }
        request->permit = permit;
        permit.reset();
    }
    std::function<asio::awaitable<Reply>()> work = [inner = std::move(inner), request] { return inner(request); };
    const Reply failed = statusReply(500);
    auto reply = co_await withinDeadline<Reply>(state, std::move(work), failed);
    guard->release();
    co_return reply ? std::move(*reply) : lateReply();
}

// The probe runs on the blocking pool so that it does not hold up the coroutine's thread. A reason
// from the probe and a thrown exception both give 503, but the exception's text stays out of the
// reply.
asio::awaitable<Reply> handleHealth(RelayState state)
{
    std::optional<std::string> reason;
    try {
        auto probe = [state] { return probeHealth(state); };
        reason = co_await runBlocking(*state.blocking, std::move(probe), asio::use_awaitable);
    } catch (...) {
        co_return textReply(503, "unhealthy: probe failed");
    }
    if (reason)
        co_return textReply(503, "unhealthy: " + *reason);
    co_return textReply(200, "ok");
}

asio::awaitable<std::variant<SyncRequest, Reply>> decodeSyncRequest(RequestPtr request, std::uint64_t limit)
{
    // A request refused here or by a failed read below may leave body bytes on the connection, so
    // the connection must close.
    if (!request->contentType || !isJsonContentType(*request->contentType)) {
        auto r = textReply(415, "Expected request with `Content-Type: application/json`");
        r.closeConnection = true;
        co_return r;
    }
    BodyRead body = co_await request->readBody(limit);
    if (body.result == BodyRead::Result::TooLarge) {
        auto r = textReply(413, "Failed to buffer the request body: length limit exceeded");
        r.closeConnection = true;
        co_return r;
    }
    if (body.result == BodyRead::Result::TooSlow) {
        auto r = textReply(408, "The request body came too slowly");
        r.closeConnection = true;
        co_return r;
    }
    if (body.result == BodyRead::Result::Failed) {
        auto r = textReply(400, "Failed to buffer the request body: " + body.error);
        r.closeConnection = true;
        co_return r;
    }
    // The body has been read to its end by now, so bad JSON keeps the connection usable: malformed
    // text gives 400, well-formed JSON of the wrong shape gives 422.
    auto decoded = decodeSyncRequestJson(body.body);
    if (auto* failure = std::get_if<DecodeFailure>(&decoded)) {
        if (failure->kind == DecodeFailureKind::Syntax)
            co_return textReply(400, "Failed to parse the request body as JSON: " + failure->description);
        co_return textReply(422, "Failed to deserialize the JSON body into the target type: " + failure->description);
    }
    co_return std::get<SyncRequest>(std::move(decoded));
}

asio::awaitable<Reply> handleSync(RelayState state, PermitHold permit, Caller caller, SyncRequest request)
{
    if (auto status = validateSyncRequest(request, state.limits))
        co_return statusReply(*status);
    SyncOutcome outcome;
    try {
        // The task keeps its own hold on the permit, so the permit returns only after the
        // transaction has ended, even when this request is gone.
        auto work = [state, permit = std::move(permit), caller = std::move(caller), request = std::move(request)]() {
            return syncTransaction(state, caller, request);
        };
        // A thrown exception, StorePoisoned for one, ends in a bare 500; the failures that
        // syncTransaction returns are told apart below.
        outcome = co_await runBlocking(*state.blocking, std::move(work), asio::use_awaitable);
    } catch (...) {
        co_return statusReply(500);
    }
    if (auto* page = std::get_if<EncodedPage>(&outcome)) {
        Reply r;
        r.contentType = "application/json";
        r.body = encodePageReply(std::move(*page));
        co_return r;
    }
    if (auto* refusal = std::get_if<RelayError>(&outcome))
        co_return errorReply(*refusal);
    state.console->err("relay db error: " + std::get<DatabaseFailure>(outcome).message);
    co_return statusReply(500);
}

} // namespace tavro::relay
