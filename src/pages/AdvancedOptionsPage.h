// The advanced mode's options: a search of the volume for copies of its
// file-system structures runs on the worker, and the user picks the copy to
// trust, the sectors per cluster to assume and, on exFAT, the cluster
// heap's start.
#pragma once

#include <string>
#include <vector>

#include "pages/Page.h"

namespace brindle::pages {

class AdvancedOptionsPage final : public Page {
 public:
  explicit AdvancedOptionsPage(Wizard& wizard);
  std::string title() const override;
  void opened() override;

  void chooseEntry(int i) { entryChoice = i; }
  void chooseClusterSectors(int i) { clusterChoice = i; }
  void chooseHeap(int i) { heapChoice = i; }
  // Stops a running search and waits for it before going back.
  void back() override;
  void next() override;

  std::string entryLabel = "TFS:";
  std::vector<std::string> entries;
  int entryChoice = -1;
  bool clusterVisible = false;
  std::vector<std::string> clusterSectors;
  int clusterChoice = -1;
  bool heapVisible = false;
  std::vector<std::string> heap;
  int heapChoice = -1;

 private:
  void searchFinished(const CandidateOutput& out);
  std::string foundMessage();
};

}  // namespace brindle::pages
