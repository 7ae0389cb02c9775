#include "basis/pruefsumme.hpp"

#include <gtest/gtest.h>

#include <string>

// Published test vectors, and a text with a NUL byte inside, which counts.
TEST(Pruefsumme, Sha256Hex) {
  struct Fall {
    std::string text;
    const char* hex;
  } faelle[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& f : faelle) EXPECT_EQ(pruefsumme::sha256_hex(f.text), f.hex) << f.text.size();
}
