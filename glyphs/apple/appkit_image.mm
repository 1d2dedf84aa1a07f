// Image decoding over AppKit, with the size read through ImageIO first.
// Built on Apple platforms only; not built or tested on the Linux machines.

#import <AppKit/AppKit.h>
#import <ImageIO/ImageIO.h>

#include <new>

#include "apple_image.hpp"

namespace tessel::glyphs {

Image::Image(std::unique_ptr<Native> native) : native_(std::move(native)) {}
Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&&) noexcept = default;
Image::~Image() = default;

int Image::width() const { return static_cast<int>(CGImageGetWidth(native_->image)); }
int Image::height() const { return static_cast<int>(CGImageGetHeight(native_->image)); }

namespace {

// The declared size of the first image, read without decoding pixels.
bool header_allowed(NSData* data) {
  CGImageSourceRef source = CGImageSourceCreateWithData((__bridge CFDataRef)data, nullptr);
  if (source == nullptr) return false;
  CFDictionaryRef properties = CGImageSourceCopyPropertiesAtIndex(source, 0, nullptr);
  CFRelease(source);
  if (properties == nullptr) return false;
  NSDictionary* info = CFBridgingRelease(properties);
  NSNumber* width = info[(__bridge NSString*)kCGImagePropertyPixelWidth];
  NSNumber* height = info[(__bridge NSString*)kCGImagePropertyPixelHeight];
  if (width == nil || height == nil) return false;
  return size_allowed(width.longLongValue, height.longLongValue);
}

}  // namespace

Result<Image, GlyphsError> decode_image(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return fail(GlyphsError::decode());
  @autoreleasepool {
    NSData* data = [NSData dataWithBytes:bytes.data() length:bytes.size()];
    if (!header_allowed(data)) return fail(GlyphsError::decode());
    NSImage* decoded = [[NSImage alloc] initWithData:data];
    if (decoded == nil) return fail(GlyphsError::decode());
    CGImageRef bitmap = [decoded CGImageForProposedRect:nullptr context:nil hints:nil];
    if (bitmap == nullptr || !size_allowed(CGImageGetWidth(bitmap), CGImageGetHeight(bitmap))) {
      return fail(GlyphsError::decode());
    }
    return Image(std::make_unique<Image::Native>(CGImageRetain(bitmap)));
  }
}

Surface draw_over_white(const Image& image) {
  Surface surface{image.width(), image.height(), {}};
  try {
    surface.bytes.resize(static_cast<std::size_t>(surface.width) * static_cast<std::size_t>(surface.height) * 4);
  } catch (const std::bad_alloc&) {
    surface.bytes.clear();
    return surface;
  }
  // Red, green, blue and an ignored byte per pixel, rows of 4 * width bytes.
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  CGContextRef context = CGBitmapContextCreate(surface.bytes.data(), surface.width, surface.height, 8,
                                               4 * static_cast<std::size_t>(surface.width), space,
                                               kCGImageAlphaNoneSkipLast);
  CGColorSpaceRelease(space);
  if (context == nullptr) {
    surface.bytes.clear();
    return surface;
  }
  const CGRect whole = CGRectMake(0, 0, surface.width, surface.height);
  CGColorRef white = CGColorCreateGenericRGB(1, 1, 1, 1);
  CGContextSetFillColorWithColor(context, white);
  CGContextFillRect(context, whole);
  CGColorRelease(white);
  CGContextDrawImage(context, whole, image.native().image);
  CGContextRelease(context);
  return surface;
}

}  // namespace tessel::glyphs
