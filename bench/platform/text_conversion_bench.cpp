// The conversions every answer goes through on its way to the page: the answer's UTF-8 text to a
// BSTR in the thread's code page and back (as a host reads it), the layer's own UTF-8/UTF-16
// helpers, and the escaping of a value into the answer. The text is a system answer of this
// machine's size (21 records) and the same with non-ASCII names in it.
#include <benchmark/benchmark.h>

#include <string>

#include "codepage/stringapiset.h"
#include "codepage/unicode.h"
#include "com/oleauto.h"
#include "com/wide_text.h"
#include "control/bstr_text.h"
#include "text_escape.h"

namespace {

std::string Answer(const std::string& value) {
    std::string text = "{'group':[";
    for (int i = 0; i < 21; ++i) {
        text += std::string(i == 0 ? "" : ",") + "{'id':'" + std::to_string(71061 + i) +
                "','name':'cpu.name','index':'0','score':'75','cid':'CPU-AMD-EPYC','value':'" +
                value + "'}";
    }
    return text + "]}";
}

const std::string& AsciiAnswer() {
    static const std::string text = Answer("AMD EPYC 9654 96-Core Processor");
    return text;
}

const std::string& MixedAnswer() {
    static const std::string text = Answer(
        "Gr\xC3\xA4"
        "fikkarte \xE2\x80\x93 \xF0\x9F\x96\xA5");
    return text;
}

void SetBytes(benchmark::State& state, const std::string& text) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_BstrFromText(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        BSTR answer = kvo::BstrText::FromText(text, CP_UTF8);
        benchmark::DoNotOptimize(answer);
        SysFreeString(answer);
    }
    SetBytes(state, text);
}
BENCHMARK_CAPTURE(BM_BstrFromText, ascii, AsciiAnswer());
BENCHMARK_CAPTURE(BM_BstrFromText, mixed, MixedAnswer());

void BM_BstrToText(benchmark::State& state, const std::string& text) {
    BSTR wide = kvo::BstrText::FromText(text, CP_UTF8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kvo::BstrText::ToText(wide, CP_UTF8));
    }
    SysFreeString(wide);
    SetBytes(state, text);
}
BENCHMARK_CAPTURE(BM_BstrToText, ascii, AsciiAnswer());
BENCHMARK_CAPTURE(BM_BstrToText, mixed, MixedAnswer());

void BM_Utf8FromWide(benchmark::State& state, const std::string& text) {
    BSTR wide = platform::com::BstrFromUtf8(text);
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::com::Utf8FromWide(wide));
    }
    SysFreeString(wide);
    SetBytes(state, text);
}
BENCHMARK_CAPTURE(BM_Utf8FromWide, ascii, AsciiAnswer());
BENCHMARK_CAPTURE(BM_Utf8FromWide, mixed, MixedAnswer());

void BM_DecodeUtf8(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        bool invalid = false;
        benchmark::DoNotOptimize(platform::codepage::DecodeUtf8(text, invalid));
    }
    SetBytes(state, text);
}
BENCHMARK_CAPTURE(BM_DecodeUtf8, ascii, AsciiAnswer());
BENCHMARK_CAPTURE(BM_DecodeUtf8, mixed, MixedAnswer());

void BM_AppendScriptString(benchmark::State& state, const std::string& text) {
    std::string out;
    for (auto _ : state) {
        out.clear();
        kvo::AppendScriptString(out, text);
        benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state, text);
}
BENCHMARK_CAPTURE(BM_AppendScriptString, answer, AsciiAnswer());

void BM_AppendXmlText(benchmark::State& state, const std::string& text) {
    std::string out;
    for (auto _ : state) {
        out.clear();
        kvo::AppendXmlText(out, text);
        benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state, text);
}
BENCHMARK_CAPTURE(BM_AppendXmlText, answer, AsciiAnswer());

}  // namespace

BENCHMARK_MAIN();
