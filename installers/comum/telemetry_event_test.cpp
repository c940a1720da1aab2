/*
 * Pins down the exact JSON text of both event forms, using one record with every field filled and
 * one with only the minimum. Whole strings are compared because key order and left-out keys are
 * part of the format, and a parsed comparison would not notice a change of order. The remaining
 * tests cover escaping, invalid UTF-8 and the shape of the timestamp.
 */
#include "comum/telemetry_event.h"

#include <gtest/gtest.h>

namespace {

// Every field has a value, so each key that may be left out has to appear.
eventoTelemetria completo() {
    eventoTelemetria e;
    e.Evento = "erro_download";
    e.Timestamp = "2026-12-17T10:55:49-03:00";
    e.App = {"4.5.1", "4.6.0"};
    e.Sistema = {"Ubuntu", "22.04", "6.5.0-14-generic", "amd64"};
    // Members in declaration order: model, processor count, memory in MB.
    e.Hardware = {"Intel(R) Core(TM) i5", 8, 15936};
    e.Erro = "servidor retornou HTTP 404";
    return e;
}

// Name, version, kernel, processor model and error stay empty and the memory has no value, which
// exercises each omission rule.
eventoTelemetria vazio() {
    eventoTelemetria e;
    e.Evento = "instalacao_iniciada";
    e.Timestamp = "2026-12-17T13:55:49Z";
    e.App = {"", "4.5.1"};
    e.Sistema.Arch = "amd64";
    e.Hardware.NucleosCPU = 2;
    return e;
}

} // namespace

TEST(TelemetryJson, InstallerFormSortsKeysAndKeepsOnlyWhatWasFound) {
    eventoTelemetria e = completo();
    e.Evento = "instalacao_falhou";
    // The installer reports the lower-case os-release "ID", so the name is changed to match.
    e.Sistema.Nome = "ubuntu";
    Result<std::string> full = jsonEventoInstalador(e);
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(
        full.value,
        R"({"app":{"versao_nova":"4.6.0"},"erro":"servidor retornou HTTP 404","evento":"instalacao_falhou",)"
        R"("hardware":{"memoria_mb":15936,"modelo_cpu":"Intel(R) Core(TM) i5","nucleos_cpu":8},)"
        R"("sistema":{"arch":"amd64","kernel":"6.5.0-14-generic","nome":"ubuntu","versao":"22.04"},)"
        R"("timestamp":"2026-12-17T10:55:49-03:00"})");

    // The empty "erro" stays, while the empty inventory texts and the absent memory disappear.
    // "arch" and "nucleos_cpu" are written regardless.
    Result<std::string> bare = jsonEventoInstalador(vazio());
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(bare.value, R"({"app":{"versao_nova":"4.5.1"},"erro":"","evento":"instalacao_iniciada",)"
                          R"("hardware":{"nucleos_cpu":2},"sistema":{"arch":"amd64"},)"
                          R"("timestamp":"2026-12-17T13:55:49Z"})");

    // A memory line whose number could not be read still reports 0.
    eventoTelemetria zero = vazio();
    // The optional now holds 0, which is not the same as holding nothing.
    zero.Hardware.MemoriaMB = 0;
    EXPECT_NE(jsonEventoInstalador(zero).value.find(R"("hardware":{"memoria_mb":0,"nucleos_cpu":2})"),
              std::string::npos);
}

TEST(TelemetryJson, AssistantFormKeepsTheRecordOrder) {
    Result<std::string> full = jsonEventoAssistente(completo());
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full.value,
              R"({"evento":"erro_download","timestamp":"2026-12-17T10:55:49-03:00",)"
              R"("app":{"versao_atual":"4.5.1","versao_nova":"4.6.0"},)"
              R"("sistema":{"nome":"Ubuntu","versao":"22.04","kernel":"6.5.0-14-generic","arch":"amd64"},)"
              R"("hardware":{"modelo_cpu":"Intel(R) Core(TM) i5","nucleos_cpu":8,"memoria_mb":15936},)"
              R"("erro":"servidor retornou HTTP 404"})");

    eventoTelemetria e = vazio();
    e.Evento = "instalacao_concluida";
    // With no new version, "versao_nova" must be left out, while the empty inventory texts remain
    // and the absent memory becomes 0.
    e.App = {"4.6.0", ""};
    Result<std::string> bare = jsonEventoAssistente(e);
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(bare.value, R"({"evento":"instalacao_concluida","timestamp":"2026-12-17T13:55:49Z",)"
                          R"("app":{"versao_atual":"4.6.0"},)"
                          R"("sistema":{"nome":"","versao":"","kernel":"","arch":"amd64"},)"
                          R"("hardware":{"modelo_cpu":"","nucleos_cpu":2,"memoria_mb":0}})");

    // With both versions empty the "app" object is still there, with no members.
    e.App = {};
    EXPECT_NE(jsonEventoAssistente(e).value.find(R"("app":{},)"), std::string::npos);
}

TEST(TelemetryJson, TextsAreEscapedAndInvalidUtf8Replaced) {
    eventoTelemetria e = vazio();
    // The byte 0xFF never occurs in valid UTF-8. U+FFFD is EF BF BD in UTF-8, and those bytes need
    // an ordinary literal below because a raw string does not interpret \x. The "ã" must pass
    // through unescaped.
    e.Erro = "abrir \"/opt/x\":\tnão\nexiste \\ \xff fim";
    const std::string want = R"("erro":"abrir \"/opt/x\":\tnão\nexiste \\ )"
                             "\xef\xbf\xbd"
                             R"( fim")";
    for (auto json : {jsonEventoInstalador(e), jsonEventoAssistente(e)}) {
        ASSERT_TRUE(json.ok()) << json.error.message;
        EXPECT_NE(json.value.find(want), std::string::npos) << json.value;
    }
}

TEST(TelemetryJson, NewEventIsStampedNowInRfc3339) {
    eventoTelemetria e = novoEventoTelemetria("x", {}, {}, {}, "");
    // YYYY-MM-DDTHH:MM:SS and Z or ±HH:MM, no fractions.
    ASSERT_GE(e.Timestamp.size(), 20u);
    // The date takes ten characters, so index 10 is the separator; the size check above keeps the
    // access in range.
    EXPECT_EQ(e.Timestamp[10], 'T');
    // Date and time take 19 characters: "Z" makes 20, and an offset such as "-03:00" makes 25.
    EXPECT_TRUE(e.Timestamp.size() == 20 ? e.Timestamp.back() == 'Z' : e.Timestamp.size() == 25)
        << e.Timestamp;
    EXPECT_EQ(e.Timestamp.find('.'), std::string::npos);
}
