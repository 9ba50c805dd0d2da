// A photo for a form field: from the host's camera when it has one, else the platform's picker.
import { photoTaker } from '../host.js';
import { toast } from './toast.js';

export const PHOTO_FAILED = 'The photo could not be taken.';

function pickImage() {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = 'image/*';
    input.setAttribute('capture', 'environment');
    input.addEventListener('change', () => {
      const file = input.files && input.files[0];
      if (!file) return resolve(null);
      const reader = new FileReader();
      reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : null);
      reader.onerror = () => resolve(null);
      reader.readAsDataURL(file);
    });
    input.addEventListener('cancel', () => resolve(null));
    input.click();
  });
}

export async function takePhoto(field = {}) {
  const take = photoTaker();
  if (!take) return pickImage();
  try {
    return (await take({ key: field.key, label: field.label })) || null;
  } catch {
    toast(PHOTO_FAILED, 'error');
    return null;
  }
}
