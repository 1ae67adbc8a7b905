// langKey runs for every track and preferred language the player compares;
// formatShortDate for every episode row of a details page.

#include "l10n/date_labels.h"
#include "l10n/l10n.h"
#include "l10n/languages.h"

#include <benchmark/benchmark.h>

// Each benchmark here builds its inputs before the loop, so only the call itself is timed, and
// passes the result to DoNotOptimize so that the compiler cannot drop the call.
static void BM_LangKey(benchmark::State& state) {
  const std::optional<QString> inputs[] = {QStringLiteral("eng"), QStringLiteral("pt-BR"),
                                           QStringLiteral(" en_US.UTF-8 "), QStringLiteral("qaa")};
  for (auto _ : state)
    for (const auto& in : inputs) benchmark::DoNotOptimize(tavro::langKey(in));
  // One iteration goes through the whole array, so the factor must match its four entries for the
  // items per second to be right.
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_LangKey);

static void BM_FormatShortDate(benchmark::State& state) {
  const QString locale = QStringLiteral("de");
  for (auto _ : state) benchmark::DoNotOptimize(tavro::formatShortDate(locale, QDate(2026, 3, 7)));
}
BENCHMARK(BM_FormatShortDate);

static void BM_LookupAppLocalizations(benchmark::State& state) {
  const tavro::AppLocale locale{QStringLiteral("zh"), QStringLiteral("Hant"), QStringLiteral("TW")};
  for (auto _ : state) benchmark::DoNotOptimize(tavro::lookupAppLocalizations(locale));
}
BENCHMARK(BM_LookupAppLocalizations);

BENCHMARK_MAIN();
