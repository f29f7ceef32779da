// DeviceIoControl on the devices that CreateFileW opens as "\\.\NAME" (<root>/devices/NAME): the
// disks of the machine description answer the drive-geometry request.
#pragma once

#include "win32/files.h"
#include "win32/types.h"

#define IOCTL_DISK_GET_DRIVE_GEOMETRY 0x00070000

typedef enum _MEDIA_TYPE : int32_t {
  RemovableMedia = 11,
  FixedMedia = 12,
} MEDIA_TYPE;

typedef struct _DISK_GEOMETRY {
  LARGE_INTEGER Cylinders;
  MEDIA_TYPE MediaType;
  DWORD TracksPerCylinder;
  DWORD SectorsPerTrack;
  DWORD BytesPerSector;
} DISK_GEOMETRY, *PDISK_GEOMETRY;
static_assert(sizeof(DISK_GEOMETRY) == 24, "the driver's layout");

// IOCTL_DISK_GET_DRIVE_GEOMETRY on a handle of "\\.\PHYSICALDRIVEn": the geometry of the disk whose
// "deviceId" names that device ("geometry" when the disk gives one, else 255 tracks of 63 sectors
// of "bytesPerSector" (512 when missing) and as many whole cylinders as "sizeBytes" holds).
// ERROR_INSUFFICIENT_BUFFER for an output smaller than the structure, ERROR_INVALID_FUNCTION for
// another code or a handle that is no disk, ERROR_INVALID_HANDLE for no file handle.
KOVO_EXPORT_C BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer,
                                   DWORD inSize, LPVOID outBuffer, DWORD outSize,
                                   LPDWORD bytesReturned, LPOVERLAPPED overlapped);
