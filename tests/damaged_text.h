// Damaged texts for the tests of readers of outside input: a text broken at random as a dying stick
// or a hand would break it.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace damage {

// Text with one to four changes at random places: a byte flipped, a byte put in, bytes taken out,
// the text cut, a line doubled, or digits swollen into a huge number.
inline std::string Damaged(std::string Text, std::mt19937_64& Random) {
  for (int Change = 1 + static_cast<int>(Random() % 4); Change > 0; --Change) {
    const std::size_t At = Text.empty() ? 0 : Random() % Text.size();
    switch (Random() % 6) {
      case 0:
        if (!Text.empty()) Text[At] = static_cast<char>(Random());
        break;
      case 1:
        Text.insert(At, 1, static_cast<char>(Random()));
        break;
      case 2:
        if (!Text.empty()) Text.erase(At, 1 + Random() % 8);
        break;
      case 3:
        Text = Text.substr(0, At);
        break;
      case 4: {
        const std::size_t End = Text.find('\n', At);
        if (End != std::string::npos) Text.insert(At, Text.substr(At, End - At + 1));
        break;
      }
      default:
        if (!Text.empty() && Text[At] >= '0' && Text[At] <= '9')
          Text.insert(At, std::string(1 + Random() % 24, static_cast<char>('0' + Random() % 10)));
        break;
    }
  }
  return Text;
}

}  // namespace damage
