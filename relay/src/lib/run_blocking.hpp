#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <exception>
#include <type_traits>
#include <utility>

namespace tavro::relay {

// Runs `fn` on the blocking pool and completes on the caller's executor; an exception from `fn`
// is rethrown at the co_await. Once posted the work runs to its end even if nobody awaits it.
template <typename Fn, typename Token>
auto runBlocking(boost::asio::thread_pool& pool, Fn fn, Token&& token)
{
    using Result = std::invoke_result_t<Fn&>;
    static_assert(std::is_default_constructible_v<Result>);
    return boost::asio::async_initiate<Token, void(std::exception_ptr, Result)>(
        [&pool](auto handler, Fn fn) {
            auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
            boost::asio::post(pool, [handler = std::move(handler), fn = std::move(fn), work = std::move(work)]() mutable {
                std::exception_ptr error;
                Result result{};
                try {
                    result = fn();
                } catch (...) {
                    error = std::current_exception();
                }
                auto ex = work.get_executor();
                boost::asio::dispatch(ex, [handler = std::move(handler), error, result = std::move(result)]() mutable {
                    std::move(handler)(error, std::move(result));
                });
                work.reset();
            });
        },
        token, std::move(fn));
}

} // namespace tavro::relay
