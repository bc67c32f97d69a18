/*
 * Tests the texts of Fault and Restarting in the language chosen by InLanguage. fault_chain_text
 * adds the underlying cause after a colon, while write_fault gives only the fault's own text. The
 * list of variants is checked against the variant's size, so a new variant must be given a text.
 */
#include "server/fault.hpp"

#include <gtest/gtest.h>

#include "support/catalog_language.hpp"

namespace quarrytide {
namespace {

TEST(Fault, TextsAndCausesInEachLanguage) {
  // The fault carries the address and the system error that caused it.
  const Fault listen{Fault::CannotListen{"127.0.0.1:32110", std::make_error_code(std::errc::address_in_use)}};
  {
    InLanguage english("en");
    // The chain text ends with the system's message for the error code.
    EXPECT_EQ(fault_chain_text(listen),
              "cannot listen on 127.0.0.1:32110. Stop the program that uses it, or set QUARRYTIDE_LISTEN to another "
              "address: Address already in use");
    EXPECT_EQ(write_fault(Fault{Fault::NotPiped{}}), "rustic output was not piped");
    EXPECT_EQ(fault_chain_text(Fault{Fault::Stopping{}}), "the server is stopping");
    EXPECT_EQ(write_fault(Fault{Fault::NoDirectory{"/home/x"}}), "no folder /home/x in the snapshot");
  }
  // The Italian texts apply once the English scope has closed.
  InLanguage italian("it");
  EXPECT_EQ(write_fault(listen),
            "impossibile restare in ascolto su 127.0.0.1:32110. Ferma il programma che lo usa, o imposta "
            "QUARRYTIDE_LISTEN su un altro indirizzo");
  EXPECT_EQ(write_restarting(Restarting{}), "riavvio con il quarrytide aggiornato");
}

TEST(Fault, EveryVariantHasATextOfItsOwn) {
  InLanguage english("en");
  // One fault of each variant: most have empty payloads, and the two that need one carry a
  // StateError.
  const Fault faults[] = {
      {Fault::CannotListen{}}, {Fault::NoSession{}},  {Fault::NoToken{}},           {Fault::SessionNotKept{StateError(StateError::Dequeued{})}},
      {Fault::NoDirectory{}},  {Fault::CannotRunRustic{}}, {Fault::NotPiped{}},     {Fault::Stopping{}},
      {Fault::DumpFailed{}},   {Fault::NoLongerConfigured{}}, {Fault::TokenFileUnusable{}}, {Fault::TokenFileBlank{}},
      {Fault::TokenFileForeign{}}, {Fault::NoLoginCode{StateError(StateError::Dequeued{})}}, {Fault::NoExecutable{}}, {Fault::NotRestarted{}},
      {Fault::WeakToken{}},    {Fault::NoBrowser{}},
  };
  // If a variant is added without being listed here, the test fails.
  ASSERT_EQ(std::size(faults), std::variant_size_v<decltype(Fault::reason)>);
  for (const auto& fault : faults) {
    SCOPED_TRACE(debug_text(fault));
    const std::string text = write_fault(fault);
    EXPECT_FALSE(text.empty());
    // A text that still shows fault- has no translation of its own.
    EXPECT_EQ(text.find("fault-"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace quarrytide
