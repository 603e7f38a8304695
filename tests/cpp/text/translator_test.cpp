/*
 * With no catalogue loaded, Get returns one shared instance, and Translate returns the very
 * pointer it was given, null included, with or without a context.
 */
#include "nupr/text/translator.h"

#include <gtest/gtest.h>

namespace {

TEST(TranslatorTest, WithoutACatalogueEveryMessageComesBackAsGiven) {
  CL_Translator* translator = CL_Translator::Get();
  ASSERT_NE(translator, nullptr);
  EXPECT_EQ(CL_Translator::Get(), translator);
  const char* message = "Nessun risultato";
  EXPECT_EQ(translator->Translate(message, nullptr), message);
  EXPECT_EQ(translator->Translate(message, "context"), message);
  EXPECT_EQ(translator->Translate(nullptr, nullptr), nullptr);
}

}  // namespace
