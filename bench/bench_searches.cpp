// The parameter conditions of the default rules searched over the texts a
// page hands them (an open mode, a path under a temporary folder and under a
// site's root, short evaluated code, a compiled template of 6.7 KB): a search
// from the start of the text without start optimisation, the same with
// PCRE's start optimisations (no study data: how the index ran expressions
// free of verbs before), and the search that skips what PCRE's study rules
// out (stored_pcre.h). All three find the same.
#include <benchmark/benchmark.h>

#include <pcre.h>

#include <string>
#include <vector>

#include "compiled_expr.h"
#include "expression_facts.h"
#include "stored_pcre.h"

namespace {

struct condition {
    const char* name;
    const char* text;
};

const condition CONDITIONS[] = {
    {"eval code", "(?:\\$_(?:GET|POST|REQUEST|COOKIE|FILES)\\b|(?<![\\w$>:\\\\])(?:system|passthru|shell_exec|exec|popen|"
                  "proc_open|pcntl_exec|eval|create_function)\\s*\\(\\s*[$\"'])"},
    {"temporary include", "(?:/php[A-Za-z0-9]{6}$|^/(?:tmp|var/tmp|dev/shm)/[^/]+$)"},
    {"upload include", "/(?:wp-content/uploads|sites/[^/]+/files|pub/media|uploads?)/"},
    {"write mode", "^[waxc]|\\+"},
    {"script name", "(?:\\.(?i:php\\d?|phtml|pht|phar|phps|inc)|(?:^|/)\\.htaccess|(?:^|/)\\.user\\.ini)$"},
};

std::string template_code() {
    std::string code;
    while (code.size() < 6700)
        code += "echo twig_escape_filter($this->env, (isset($context[\"item\"]) ? $context[\"item\"] : null), "
                "\"html\", null, true);\n$context['_seq'] = twig_ensure_traversable($context['items']);\n";
    return code;
}

const std::vector<std::string>& texts() {
    static const std::vector<std::string> all = {"r", "/tmp/tmp.AbCdEfGhIj/scratch/inc.php",
                                                 "/var/www/site/vendor/composer/../symfony/yaml/Parser.php",
                                                 "return 1;", template_code()};
    return all;
}

struct compiled {
    pcre* re;
    compiled_expr expr;
    tavo::search_facts facts;
};

compiled compile(const char* text) {
    const char* error = nullptr;
    int offset = 0;
    compiled c{pcre_compile(text, 0, &error, &offset, nullptr), {}, {}};
    c.expr.compiled = reinterpret_cast<unsigned char*>(c.re);
    tavo::search_facts_of(c.re, text, &c.facts);
    return c;
}

void BM_SearchFromStart(benchmark::State& state) {
    const compiled c = compile(CONDITIONS[state.range(0)].text);
    const std::string& text = texts()[static_cast<std::size_t>(state.range(1))];
    int ovector[30];
    for (auto _ : state)
        benchmark::DoNotOptimize(pcre_exec(c.re, nullptr, text.data(), static_cast<int>(text.size()), 0,
                                           PCRE_NO_START_OPTIMIZE, ovector, 30));
    state.SetLabel(std::string(CONDITIONS[state.range(0)].name) + ", " + std::to_string(text.size()) + " bytes");
    pcre_free(c.re);
}

void BM_SearchStartOptimised(benchmark::State& state) {
    const compiled c = compile(CONDITIONS[state.range(0)].text);
    const std::string& text = texts()[static_cast<std::size_t>(state.range(1))];
    int ovector[30];
    for (auto _ : state)
        benchmark::DoNotOptimize(
            pcre_exec(c.re, nullptr, text.data(), static_cast<int>(text.size()), 0, 0, ovector, 30));
    state.SetLabel(std::string(CONDITIONS[state.range(0)].name) + ", " + std::to_string(text.size()) + " bytes");
    pcre_free(c.re);
}

void BM_SearchWithFacts(benchmark::State& state) {
    const compiled c = compile(CONDITIONS[state.range(0)].text);
    const std::string& text = texts()[static_cast<std::size_t>(state.range(1))];
    for (auto _ : state)
        benchmark::DoNotOptimize(
            tavo_stored_pcre_search_with_facts(c.expr, c.facts, text.data(), static_cast<int>(text.size())));
    state.SetLabel(std::string(CONDITIONS[state.range(0)].name) + ", " + std::to_string(text.size()) + " bytes");
    pcre_free(c.re);
}

void pairs(benchmark::internal::Benchmark* b) {
    for (int condition = 0; condition < static_cast<int>(std::size(CONDITIONS)); ++condition)
        for (int text = 0; text < 5; ++text) b->Args({condition, text});
}

}  // namespace

BENCHMARK(BM_SearchFromStart)->Apply(pairs);
BENCHMARK(BM_SearchStartOptimised)->Apply(pairs);
BENCHMARK(BM_SearchWithFacts)->Apply(pairs);
