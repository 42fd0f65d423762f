#!/usr/bin/env python3
"""Splits the profile of frame_benchmark into the work of the mappers and the framework around it.

    perf record --call-graph dwarf,16384 -F 2000 -o frame.data \\
        build/<tree>/bin/frame_benchmark --benchmark_filter=Upright1_metrics/pool:3
    perf script -i frame.data -F ip,sym | benchmarks/framework_share.py

A sample belongs to a frame when its call chain passes through the engine's PushFrame or a face's
pool task, and not through the set-up of the benchmark (initialisation, detection, admission) or its
unit warp. It is work when the chain also passes through one of WORK below: the image operations,
features, models and geometry that the mappers call. Everything else of a frame is framework: the
graph's loop, the feature keys and their operators' own code, the series, copies and conversions of
samples, allocation, the hand-over to the pool and its wake-ups. Samples measure processor time, so
the time the calling thread sleeps while the pool works is not in either part.
"""
import signal
import sys

# Any frame of the chain whose symbol starts with one of these makes the sample work.
WORK = (
    "cv::warpAffine", "cv::cvtColor", "cv::resize", "cv::remap", "cv::integral",
    "cv::HOGDescriptor::compute", "cv::cartToPolar",
    "tavlix::GradientHOGDescriptor::CheckGradientPair",
    "tavlix::LinearRegression::ProcessSequence", "tavlix::HaarWindowEvaluator",
    "tavlix::ViolaJonesConfidence::ApplyOneElement", "tavlix::Pose3D::ApplyOneElement",
    "tavlix::ClassifierSVM::", "tavlix::QmSVM::", "tavlix::WarpFrame",
    "tavlix::DynamicTracker::EstimateRoll", "tavlix::ApplyPointRotation",
    "tavlix::ApplyRectRotation", "tavlix::SimpleInvMeanGuess::", "tavlix::MeanGuess::",
    "cv::gemm", "cv::solve", "cv::SVD", "cv::invert",
)
FRAME = ("tavlix::TavlixMultiFace::PushFrame", "tavlix::FacePipeline::RunTask")
SETUP = ("TimeUnitWarp", "tavlix::TavlixMultiFace::DetectFaces",
         "tavlix::TavlixMultiFace::AddFace", "tavlix::TavlixMultiFace::Initialize",
         "tavlix::TavlixMultiFace::Activate")


def classify(chain):
    if not any(s.startswith(FRAME) for s in chain):
        return None
    if any(any(mark in s for mark in SETUP) for s in chain):
        return None
    return "work" if any(s.startswith(WORK) for s in chain) else "framework"


def samples(lines):
    chain = []
    for line in lines:
        line = line.rstrip("\n")
        if not line.strip():
            if chain:
                yield chain
            chain = []
            continue
        parts = line.split(None, 1)
        if len(parts) == 2:
            chain.append(parts[1])
    if chain:
        yield chain


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    counts = {"work": 0, "framework": 0}
    framework_leaves = {}
    for chain in samples(sys.stdin):
        kind = classify(chain)
        if kind is None:
            continue
        counts[kind] += 1
        if kind == "framework":
            framework_leaves[chain[0]] = framework_leaves.get(chain[0], 0) + 1
    total = counts["work"] + counts["framework"]
    if total == 0:
        sys.exit("no sample of a frame: record with --call-graph dwarf")
    print(f"frame samples {total}: work {counts['work']}, framework {counts['framework']} "
          f"({100.0 * counts['framework'] / total:.1f}%)")
    print("framework, innermost functions:")
    for leaf, n in sorted(framework_leaves.items(), key=lambda kv: -kv[1])[:15]:
        print(f"  {100.0 * n / total:5.1f}%  {leaf[:100]}")


if __name__ == "__main__":
    main()
