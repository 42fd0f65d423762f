// The short names that the whole engine uses for its containers, matrices and configuration trees.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>
#include <opencv2/core.hpp>

namespace tavlix {

using MatF = cv::Mat_<float>;
using MatUC = cv::Mat_<unsigned char>;
using VecMat = std::vector<cv::Mat>;
using VecI = std::vector<int>;
using VecF = std::vector<float>;
using VecS = std::vector<std::string>;
using SetS = std::set<std::string>;
using MapKeyMat = std::map<std::string, cv::Mat>;
using BoostPath = boost::filesystem::path;

// Every configuration travels as a string property tree. Keys may repeat, and repetition carries
// meaning (lists of inputs, outputs and training sets).
using PTree = boost::property_tree::ptree;
using MapperParams = PTree;
using VecPTree = std::vector<PTree>;

}  // namespace tavlix
