package com.quellmark.android.tavlix.sdk.detector;

import java.nio.ByteBuffer;
import java.util.HashMap;

/**
 * The native face engine: finds the faces in camera frames, follows each one under a face id, and
 * reports per-face metrics and landmark points.
 *
 * <p>There is one engine per process, whichever instance of this class calls it.
 *
 * <h2>Call order</h2>
 *
 * <ol>
 *   <li>{@link #nativeInstantiate()} creates the engine (and destroys one created before).
 *   <li>{@link #nativeInitialize(Object)} loads the configurations of a data directory; nothing
 *       else works until it has returned true. It may be called again, with the same or another
 *       directory.
 *   <li>{@link #nativeActivate(String)} turns on each metric the app wants; the landmark points
 *       are on from the start.
 *   <li>Per camera frame, {@link #nativePushFrame(byte[], int, int, double, float)}, or {@link
 *       #nativePushFrame(double, float)} after registering a direct buffer with {@link
 *       #nativeResetFrameBuffer(ByteBuffer, int, int)}; then {@link #nativeGetData(String,
 *       HashMap)} and {@link #nativeGetPoints(HashMap)}. For a still image, {@link
 *       #nativeProcessImage(byte[], int, int, double)} in place of the frame.
 *   <li>{@link #nativeCleanup()} destroys the engine and its threads.
 * </ol>
 *
 * <p>Any call made out of order fails with false or 0, or does nothing; no call throws.
 *
 * <h2>Threading</h2>
 *
 * Call every method from one thread, or make sure that no two calls overlap: the engine takes no
 * lock of its own. A frame call returns once every face has processed the frame; the engine's
 * worker threads never call back into Java.
 *
 * <h2>Frames</h2>
 *
 * The layout of a frame follows from its bytes per pixel, its size in bytes divided by {@code
 * width x height}:
 *
 * <ul>
 *   <li>exactly 1.5: NV21, as the camera delivers it (the luma plane, then interleaved V and U at
 *       half resolution); width and height must be even;
 *   <li>otherwise the ratio is rounded down: 3 is RGB, three bytes per pixel; 4 is RGBA, four
 *       bytes per pixel; 1 is gray, one byte per pixel. Bytes after the frame are ignored, so a
 *       buffer of 3.5 bytes per pixel is read as RGB, and one of 1.6 as gray.
 * </ul>
 *
 * Any other ratio (below 1, from 2 to below 3, 5 or more), a width or height that is not
 * positive, or fewer bytes than the layout needs, is refused (the call returns false). The engine
 * copies what it needs and never writes into the array or buffer.
 *
 * <p>Frames of a stream carry their time in seconds, which must grow by at least a millisecond
 * from one frame to the next; a frame that does not is refused.
 *
 * <h2>Rotation</h2>
 *
 * Each frame is turned before the faces are looked for, so that they are upright: {@code 0}
 * leaves it; {@code 90} turns it a quarter clockwise; {@code -90} a quarter counter-clockwise;
 * any other value (such as {@code 180}, but also {@code 270} or {@code 45}) turns it half round.
 * Landmark points are in pixels of the turned frame.
 *
 * <h2>Results</h2>
 *
 * Results are put into the map the caller gives, keyed by face id ({@link Integer}); the map is
 * not cleared first. A face keeps its id while it is tracked, and a face lost for a few seconds
 * gets its id back when it is found again. Ids start again at 0 after {@link #nativeReset()},
 * after a still image, and whenever the set of active metrics changes (every face is dropped
 * then).
 *
 * <p>New faces are looked for in the first frame after a reset, then about every second while no
 * face is tracked and every two seconds while some are, so a face that comes into view may take
 * that long to be reported.
 */
public class TavlixFaceJNI {
  static {
    System.loadLibrary("tavlixface_jni");
  }

  /** Creates the engine, destroying any engine created before. Returns a non-zero handle. */
  public native long nativeInstantiate();

  /** Destroys the engine and stops its threads. Nothing happens without an engine. */
  public native void nativeCleanup();

  /**
   * Loads the configurations named by {@code params} (a {@link TavlixFaceParams}) and starts the
   * worker threads. False when there is no engine, a field of {@code params} is missing or null,
   * or the data directory lacks a configuration the engine needs or holds one it cannot read or
   * use. A parameters object that cannot be read leaves the engine as it was; a data directory
   * at fault drops the faces of the earlier run and leaves the engine refusing frames and
   * activations until a later call succeeds.
   */
  public native boolean nativeInitialize(Object params);

  /**
   * Registers a direct buffer that holds {@code width x height} frames, for {@link
   * #nativePushFrame(double, float)}; its whole capacity counts as the frame. The engine keeps a
   * reference to the buffer until the next registration. Write the next frame into it between
   * pushes, never while one runs, and keep its size unchanged.
   *
   * <p>Note the inverted result, which existing apps rely on: <b>false when the buffer was
   * registered</b>, true when it was not (a heap buffer, or null), in which case no buffer is
   * registered any more.
   */
  public native boolean nativeResetFrameBuffer(ByteBuffer buffer, int width, int height);

  /**
   * Pushes one frame of a stream. {@code rotation} in degrees (see above), {@code timestamp} in
   * seconds. True when at least one face is tracked after the frame; false also when the frame or
   * its time is refused, or no engine is initialised.
   */
  public native boolean nativePushFrame(
      byte[] frame, int width, int height, double rotation, float timestamp);

  /** The same, with the frame in the registered direct buffer. */
  public native boolean nativePushFrame(double rotation, float timestamp);

  /**
   * Looks for faces in a still image, forgetting every face tracked before. True when a face was
   * found.
   */
  public native boolean nativeProcessImage(byte[] image, int width, int height, double rotation);

  /**
   * Turns a metric on. False when the configurations do not produce it. Drops every tracked face
   * when it succeeds.
   */
  public native boolean nativeActivate(String metric);

  /**
   * Turns a metric off, dropping every tracked face; true at once, with the faces kept, when it
   * was not on.
   */
  public native boolean nativeDeactivate(String metric);

  /** Forgets every face; the next frame looks for faces at once, and ids start again at 0. */
  public native void nativeReset();

  /**
   * Puts the value of {@code metric} for every tracked face that has it in {@code map}, as face id
   * ({@link Integer}) to {@link Float}: pass a {@code HashMap<Integer, Float>}. Returns the number
   * of faces put; 0 for a metric that is not active.
   */
  @SuppressWarnings("rawtypes") // the map's declared type is what existing apps compile against
  public native int nativeGetData(String metric, HashMap map);

  /**
   * Puts the landmark points of every tracked face in {@code map}, as face id ({@link Integer}) to
   * {@code float[]} x0, y0, x1, y1, ... in pixels of the turned frame: pass a {@code
   * HashMap<Integer, float[]>}. Returns the number of faces put.
   */
  @SuppressWarnings("rawtypes")
  public native int nativeGetPoints(HashMap map);
}
