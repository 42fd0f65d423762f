package com.quellmark.android.tavlix.sdk.detector;

/**
 * What {@link TavlixFaceJNI#nativeInitialize(Object)} reads. The engine reads the fields by name,
 * so keep their names; none may be null.
 *
 * <p>The data directory holds one folder per configuration version; the folder {@code tracker} of
 * that version holds the face-detector and landmark configurations, each as {@code <name>.json}
 * or {@code <name>.conf}.
 */
public class TavlixFaceParams {
  /** The data directory. */
  public String mDataDirStr;

  /** Name of the face-detector configuration in {@code tracker}. */
  public String name_tracker_config = "facedet_0.1";

  /** The configuration-version folder of the data directory. */
  public String config_version = "production_config";

  /** Name of the per-face landmark configuration in {@code tracker}. */
  public String name_landmark_config = "multi_quorvel0.83";

  /** The largest number of faces tracked at once. */
  public int maxNumFaces = 10;

  public TavlixFaceParams(String dataDir) {
    mDataDirStr = dataDir;
  }
}
